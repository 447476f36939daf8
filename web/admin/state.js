// The console's one state object: the loaded rows (replaced wholesale by every load) and the
// UI state of every tab. Tabs add their own fields here rather than keeping hidden copies.

import { formatLocalDate } from '../shared/scheduling.js';

export const TABLES = {
  clients: 'map_customers',
  services: 'map_services',
  waypoints: 'map_waypoints',
  waypointServices: 'map_waypoint_services',
  routeWaypoints: 'map_route_waypoints',
  homeSettings: 'map_home_settings',
  routes: 'map_routes',
  publishedWaypoints: 'map_published_waypoints',
  users: 'map_users',
  trucks: 'map_trucks',
  driverRoutes: 'map_driver_routes',
  driverTrucks: 'map_driver_trucks',
  tripLog: 'map_trip_log',
  stopProofPhotos: 'map_stop_proof_photos',
};

const today = new Date();

export const state = {
  // loaded slices
  clients: [],
  services: [],
  waypoints: [],
  waypointServices: [],
  routeWaypoints: [],
  routes: [],
  driverRoutes: [],
  driverTrucks: [],
  home: { name: 'Home', address: '', lat: null, lon: null, notes: '' },
  drivers: [],
  trucks: [],
  simulatorDriver: null,
  simulatorTruck: null,
  pickupEventsByCustomer: {},
  proofPhotosByCustomer: {},

  activeTab: 'dashboard',
  pendingReportSessionId: null,

  // routes
  selectedRouteNumber: null,
  homeExpanded: false,
  routeDraftName: '',
  routeDraftNotes: '',
  routeDraftWaypointIds: [],
  routeDraftWeekdays: [],
  hideInactive: true,
  routeSearchQuery: '',
  routeAdding: false, // the add controls are open
  routeNewStop: null, // the inline new stop's typed values while it is being created

  // customers and services
  selectedClientId: null,
  clientSearchQuery: '',
  selectedServiceId: null,
  serviceBrowseField: 'frequency',
  serviceBrowseValue: null,

  // calendar
  calendarYear: today.getFullYear(),
  calendarMonth: today.getMonth(),
  calendarSelectedDate: formatLocalDate(today),

  // users and trucks: a row id, 'new' for an unsaved row, or null
  selectedDriverId: null,
  selectedTruckId: null,
};
