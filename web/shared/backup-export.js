// What the database backup holds: one sheet per table, in this order, each under a total order
// so that paging reads every row exactly once.

export const BACKUP_SHEETS = [
  { sheet: 'Routes', table: 'map_routes', order: ['route_number'] },
  { sheet: 'Waypoints', table: 'map_waypoints', order: ['id'] },
  { sheet: 'Published Waypoints', table: 'map_published_waypoints', order: ['id'] },
  { sheet: 'Route Waypoints', table: 'map_route_waypoints', order: ['id'] },
  { sheet: 'Customers', table: 'map_customers', order: ['id'] },
  { sheet: 'Services', table: 'map_services', order: ['id'] },
  { sheet: 'Users', table: 'map_users', order: ['id'] },
  { sheet: 'Trucks', table: 'map_trucks', order: ['id'] },
  { sheet: 'Driver Routes', table: 'map_driver_routes', order: ['id'] },
  { sheet: 'Driver Trucks', table: 'map_driver_trucks', order: ['driver_id', 'truck_id', 'id'] },
  { sheet: 'Home Settings', table: 'map_home_settings', order: ['id'] },
];

export function backupSheetName(name) {
  return String(name).slice(0, 31);
}

// "tovrik-backup-20260314.xlsx" from the local date.
export function backupFileName(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `tovrik-backup-${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}.xlsx`;
}

// Cell values as a spreadsheet holds them: lists and objects as their JSON text.
export function backupSheetRows(rows) {
  return rows.map((row) =>
    Object.fromEntries(
      Object.entries(row).map(([key, value]) => [key, value !== null && typeof value === 'object' ? JSON.stringify(value) : value]),
    ),
  );
}
