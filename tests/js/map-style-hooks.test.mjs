import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { darkPaintFor, officeBaseMap, prepareMapStyle, scaledTextSize } from '../../web/shared/map-style-hooks.js';

const STYLE = JSON.parse(fs.readFileSync(new URL('../../web/apps/tovrik/webapp/map-style-bright.json', import.meta.url)));

test('addresses of the carried style point at the configured tile server', () => {
  const ready = prepareMapStyle(STYLE, { tileServer: 'http://127.0.0.1:9/' });
  assert.equal(ready.sources.openmaptiles.url, 'http://127.0.0.1:9/planet');
  assert.equal(ready.sprite, 'http://127.0.0.1:9/sprites/ofm_f384/ofm');
  assert.equal(ready.glyphs, 'http://127.0.0.1:9/fonts/{fontstack}/{range}.pbf');
  assert.ok(!JSON.stringify(ready).includes('{tileServer}'));
});

test('labels: street names x1.5, other symbols x2, all turned with the viewport', () => {
  assert.equal(scaledTextSize(10, 2), 20);
  assert.deepEqual(scaledTextSize(['get', 'size'], 2), ['*', 2, ['get', 'size']]);
  assert.equal(scaledTextSize(undefined, 2), undefined);
  const layers = (style) => Object.fromEntries(style.layers.map((l) => [l.id, l]));
  const before = layers(STYLE);
  const after = layers(prepareMapStyle(STYLE, {}));
  assert.deepEqual(after['highway-name-minor'].layout['text-size'], scaledTextSize(before['highway-name-minor'].layout['text-size'], 1.5));
  for (const layer of Object.values(after).filter((l) => l.type === 'symbol')) {
    assert.equal(layer.layout['text-rotation-alignment'], 'viewport', layer.id);
    if (!layer.id.startsWith('highway-name-') && before[layer.id].layout['text-size'] !== undefined) {
      assert.deepEqual(layer.layout['text-size'], scaledTextSize(before[layer.id].layout['text-size'], 2), layer.id);
    }
  }
});

test('dark repaint: water, road labels, first rule wins, untouched in light', () => {
  const cases = [
    [{ id: 'water', type: 'fill', 'source-layer': 'water' }, { 'fill-color': '#0f4c81', 'fill-opacity': 0.92 }],
    [{ id: 'landuse-park', type: 'fill', 'source-layer': 'landuse' }, { 'fill-color': '#12351f', 'fill-outline-color': '#1f5130', 'fill-opacity': 0.85 }],
    [{ id: 'highway-primary-casing', type: 'line', 'source-layer': 'transportation' }, { 'line-color': '#020617', 'line-opacity': 1 }],
    [{ id: 'highway-minor', type: 'line', 'source-layer': 'transportation' }, { 'line-color': '#e5e7eb', 'line-opacity': 0.94 }],
  ];
  for (const [layer, paint] of cases) assert.deepEqual(darkPaintFor(layer), paint, layer.id);
  const dark = prepareMapStyle(STYLE, { dark: true });
  const road = dark.layers.find((l) => l.id === 'highway-name-major');
  assert.equal(road.paint['text-color'], '#ffffff');
  assert.equal(road.paint['text-halo-color'], '#020617');
  assert.equal(road.paint['text-halo-width'], 2.25);
  assert.equal(dark.layers.find((l) => l.id === 'water').paint['fill-color'], '#0f4c81');
  const light = prepareMapStyle(STYLE, { dark: false });
  assert.deepEqual(light.layers.find((l) => l.id === 'water').paint, STYLE.layers.find((l) => l.id === 'water').paint);
});

test('office maps: raster tiles when configured, else the vector tile server, else the default raster', () => {
  const DEFAULT = 'https://tile.example/{z}/{x}/{y}.png';
  const cases = [
    [{ rasterTileUrl: 'https://r/{z}/{x}/{y}.png', tileServer: 'http://t' }, { kind: 'raster', template: 'https://r/{z}/{x}/{y}.png' }],
    [{ rasterTileUrl: '', tileServer: 'http://127.0.0.1:9/' }, { kind: 'vector', styleUrl: 'http://127.0.0.1:9/styles/bright', tileServer: 'http://127.0.0.1:9' }],
    [{ rasterTileUrl: '  ', tileServer: '' }, { kind: 'raster', template: DEFAULT }],
    [{}, { kind: 'raster', template: DEFAULT }],
    [null, { kind: 'raster', template: DEFAULT }],
  ];
  for (const [config, want] of cases) assert.deepEqual(officeBaseMap(config, DEFAULT), want, JSON.stringify(config));
});

test('office maps keep the style label sizes; the dark repaint still applies', () => {
  const plain = prepareMapStyle(STYLE, { tileServer: 'http://t', dark: true, scaleLabels: false });
  const symbol = plain.layers.find((l) => l.type === 'symbol');
  assert.deepEqual(symbol.layout['text-size'], STYLE.layers.find((l) => l.id === symbol.id).layout['text-size']);
  assert.ok(symbol.paint['text-halo-color']);
});
