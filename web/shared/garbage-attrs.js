// The service attribute names under the names older callers use, from when Garbage was the only
// service with attributes.

export {
  DEFAULT_SERVICE_ATTRS as DEFAULT_GARBAGE,
  parseServiceDescriptor as parseGarbageDescriptor,
  formatServiceBadge as formatGarbageBadge,
} from './service-attrs.js';
export * from './service-attrs.js';
