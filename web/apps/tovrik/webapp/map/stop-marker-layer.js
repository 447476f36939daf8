// The stop markers as plain elements over the map, placed once per drawn frame and only while on
// screen. The map's own markers each re-project and restyle at every camera move, and the camera
// moves at every GPS fix and every frame of the bearing ease: with a few hundred stops that alone
// cost the page several milliseconds per fix.

const EDGE_PX = 40; // a marker half off the edge still shows
const GEO_MARGIN = 0.25; // share of the visible box added round it before projecting

function cameraKey(map) {
  const c = map.getCenter();
  const p = map.getPadding();
  const canvas = map.getCanvas();
  return `${c.lng},${c.lat},${map.getZoom()},${map.getBearing()},${map.getPitch()},${p.top},${p.bottom},${p.left},${p.right},${canvas.width},${canvas.height}`;
}

function paddedBounds(map) {
  const b = map.getBounds();
  const dLon = (b.getEast() - b.getWest()) * GEO_MARGIN;
  const dLat = (b.getNorth() - b.getSouth()) * GEO_MARGIN;
  return { west: b.getWest() - dLon, east: b.getEast() + dLon, south: b.getSouth() - dLat, north: b.getNorth() + dLat };
}

export function createStopMarkerLayer(map) {
  const pane = document.createElement('div');
  pane.className = 'stop-marker-pane';
  map.getCanvasContainer().append(pane);
  let items = []; // { element, lon, lat, shown, transform }
  let placedFor = '';

  function hide(item) {
    if (!item.shown) return;
    item.element.style.display = 'none';
    item.shown = false;
  }

  function place(force = false) {
    const key = cameraKey(map);
    if (!force && key === placedFor) return;
    placedFor = key;
    const ratio = map.getPixelRatio();
    const width = map.getCanvas().width / ratio;
    const height = map.getCanvas().height / ratio;
    const box = paddedBounds(map);
    for (const item of items) {
      if (item.lon < box.west || item.lon > box.east || item.lat < box.south || item.lat > box.north) {
        hide(item);
        continue;
      }
      const { x, y } = map.project([item.lon, item.lat]);
      if (!(x >= -EDGE_PX && y >= -EDGE_PX && x <= width + EDGE_PX && y <= height + EDGE_PX)) {
        hide(item);
        continue;
      }
      const transform = `translate(${x.toFixed(1)}px, ${y.toFixed(1)}px) translate(-50%, -50%)`;
      if (transform !== item.transform) {
        item.element.style.transform = transform;
        item.transform = transform;
      }
      if (!item.shown) {
        item.element.style.display = '';
        item.shown = true;
      }
    }
  }

  map.on('render', () => place());

  return {
    // markers: [{ element, lon, lat }]; replaces every marker.
    set(markers) {
      pane.replaceChildren();
      items = markers.map(({ element, lon, lat }) => ({ element, lon, lat, shown: true, transform: '' }));
      for (const item of items) pane.append(item.element);
      place(true);
      map.triggerRepaint();
    },
    clear() {
      pane.replaceChildren();
      items = [];
    },
  };
}
