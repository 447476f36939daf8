// Track points of a GPX file as { lat, lon, recorded_at }, in file order.
import fs from 'node:fs';

export function readGpxFixes(url) {
  const text = fs.readFileSync(url, 'utf8').replace(/<!--[\s\S]*?-->/g, '');
  return [...text.matchAll(/<trkpt lat="([^"]+)" lon="([^"]+)">\s*<time>([^<]+)<\/time>/g)].map((m) => ({
    lat: Number(m[1]),
    lon: Number(m[2]),
    recorded_at: new Date(m[3]).toISOString(),
  }));
}

// The routed distance the file records for its route (sum of <gh:distance>).
export function readGpxRouteMeters(url) {
  const text = fs.readFileSync(url, 'utf8');
  return [...text.matchAll(/<gh:distance>([^<]+)<\/gh:distance>/g)].reduce((sum, m) => sum + Number(m[1]), 0);
}
