// The sidebar's route info line.

import { formatMiles, formatRouteSummary } from '../../../../shared/turn-text.js';
import { setText } from '../page/state.js';

export const showRouteInfo = (text) => setText('route-info', text);

export const routeSummary = (route, suffix = '') => `${formatRouteSummary(route?.distance, route?.duration)}${suffix}`;

export const miles = (metres) => formatMiles(metres);
