// The driver map's style document made ready for a cab: addresses filled in, labels larger and
// turned with the viewport, and a high-contrast repaint for the dark theme. Pure: works on the
// style JSON before the map gets it, so only properties a layer kind supports are ever set.

export const STREET_NAME_LAYERS = Object.freeze(['highway-name-path', 'highway-name-minor', 'highway-name-major']);
export const STREET_LABEL_SCALE = 1.5;
export const LABEL_SCALE = 2;

// "{tileServer}" in the source, sprite and glyph addresses becomes the configured server.
export function fillStyleAddresses(style, tileServer) {
  const base = String(tileServer ?? '').replace(/\/+$/, '');
  const fill = (text) => (typeof text === 'string' ? text.replaceAll('{tileServer}', base) : text);
  const sources = Object.fromEntries(
    Object.entries(style.sources ?? {}).map(([id, source]) => [
      id,
      { ...source, ...(source.url ? { url: fill(source.url) } : {}), ...(source.tiles ? { tiles: source.tiles.map(fill) } : {}) },
    ]),
  );
  return { ...style, sources, sprite: fill(style.sprite), glyphs: fill(style.glyphs) };
}

export function scaledTextSize(size, factor) {
  if (typeof size === 'number') return size * factor;
  if (Array.isArray(size)) return ['*', factor, size];
  if (size && typeof size === 'object' && Array.isArray(size.stops)) {
    // A legacy zoom function: scale each stop.
    return { ...size, stops: size.stops.map(([z, v]) => [z, typeof v === 'number' ? v * factor : v]) };
  }
  return size;
}

export function scaleSymbolLayer(layer) {
  if (layer.type !== 'symbol') return layer;
  const factor = STREET_NAME_LAYERS.includes(layer.id) ? STREET_LABEL_SCALE : LABEL_SCALE;
  const layout = { ...(layer.layout ?? {}), 'text-rotation-alignment': 'viewport' };
  if (layout['text-size'] !== undefined) layout['text-size'] = scaledTextSize(layout['text-size'], factor);
  return { ...layer, layout };
}

const has = (text, words) => words.some((w) => String(text ?? '').includes(w));

// The dark paint of one layer, first matching rule wins; null leaves the layer alone.
export function darkPaintFor(layer) {
  const id = layer.id ?? '';
  const src = layer['source-layer'] ?? '';
  switch (layer.type) {
    case 'background':
      return { 'background-color': '#07111f' };
    case 'raster':
      return { 'raster-opacity': 0.18, 'raster-brightness-min': 0, 'raster-brightness-max': 0.35 };
    case 'fill':
      if (has(src, ['water']) || has(id, ['water'])) return { 'fill-color': '#0f4c81', 'fill-opacity': 0.92 };
      if (has(src, ['building']) || has(id, ['building'])) return { 'fill-color': '#243447', 'fill-outline-color': '#42566f', 'fill-opacity': 0.95 };
      if (has(id, ['park', 'grass', 'wood', 'cemetery'])) return { 'fill-color': '#12351f', 'fill-outline-color': '#1f5130', 'fill-opacity': 0.85 };
      if (has(id, ['school', 'hospital', 'commercial', 'industrial'])) return { 'fill-color': '#1f2a44', 'fill-opacity': 0.82 };
      if (src === 'landcover' || src === 'landuse') return { 'fill-color': '#0b1727', 'fill-outline-color': '#16263a', 'fill-opacity': 0.9 };
      if (src === 'transportation' || has(id, ['highway-area', 'road_area'])) return { 'fill-color': '#334155', 'fill-outline-color': '#64748b', 'fill-opacity': 0.95 };
      return { 'fill-color': '#0b1727' };
    case 'line':
      if (has(src, ['waterway']) || has(id, ['waterway'])) return { 'line-color': '#38bdf8', 'line-opacity': 0.95 };
      if (has(id, ['casing'])) return { 'line-color': '#020617', 'line-opacity': 1 };
      if (has(id, ['motorway', 'trunk', 'primary'])) return { 'line-color': '#fbbf24', 'line-opacity': 1 };
      if (has(id, ['secondary', 'tertiary', 'link'])) return { 'line-color': '#fde68a', 'line-opacity': 1 };
      if (has(id, ['highway']) || src === 'transportation') return { 'line-color': '#e5e7eb', 'line-opacity': 0.94 };
      if (has(id, ['railway', 'rail'])) return { 'line-color': '#94a3b8', 'line-opacity': 0.85 };
      if (has(id, ['boundary'])) return { 'line-color': '#64748b', 'line-opacity': 0.75 };
      return { 'line-color': '#475569', 'line-opacity': 0.85 };
    case 'symbol': {
      const road = src === 'transportation_name' || has(id, ['highway-name', 'road']);
      const water = has(src, ['water']) || has(id, ['water']);
      return {
        'text-color': road ? '#ffffff' : water ? '#7dd3fc' : '#e2e8f0',
        'text-halo-color': '#020617',
        'text-halo-width': road ? 2.25 : 2,
        'text-halo-blur': 0.25,
        'icon-opacity': 0.92,
      };
    }
    default:
      return null;
  }
}

// `scaleLabels`: the driver map's larger labels, read from the cab; the office maps keep the
// style's own sizes.
export function prepareMapStyle(style, { tileServer, dark = false, scaleLabels = true } = {}) {
  const filled = fillStyleAddresses(style, tileServer);
  const layers = (filled.layers ?? []).map((layer) => {
    const scaled = scaleLabels ? scaleSymbolLayer(layer) : layer;
    const paint = dark ? darkPaintFor(scaled) : null;
    return paint ? { ...scaled, paint: { ...(scaled.paint ?? {}), ...paint } } : scaled;
  });
  return { ...filled, layers };
}

// The base map of an office (Leaflet) map: the raster tiles of `rasterTileUrl` when set; else,
// with a vector tile server, its style drawn by the map library inside Leaflet; else the
// standard raster tiles.
export function officeBaseMap(config, defaultRasterUrl) {
  const raster = typeof config?.rasterTileUrl === 'string' ? config.rasterTileUrl.trim() : '';
  if (raster) return { kind: 'raster', template: raster };
  const server = typeof config?.tileServer === 'string' ? config.tileServer.trim().replace(/\/+$/, '') : '';
  if (server) return { kind: 'vector', styleUrl: `${server}/styles/bright`, tileServer: server };
  return { kind: 'raster', template: defaultRasterUrl };
}
