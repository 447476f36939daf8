// The one source of the release number shown by every page ("v" + TOVRIK_VERSION).
export const TOVRIK_VERSION = '4.184';
