// The chart plotter page: the server's quilted charts on Web Mercator
// (Leaflet's default map), with the chart list and outlines, the charts at a
// clicked point, a graticule, a scale bar in nautical miles and metres, a
// distance and bearing tool, go to, own ship from the server's NMEA feed,
// day/dusk/night and the view kept in the address.
(function () {
  'use strict';
  const P = window.position;
  const $ = id => document.getElementById(id);
  const PALETTES = { day: 'day', dusk: 'dsk', night: 'ngt' };
  // Own ship: stale once no sentence has come for this long, "no fix" after.
  const STALE_SECONDS = 3;
  const LOST_SECONDS = 10;
  const TRACK_POINTS = 2000;
  const FIELD_LABELS = { name: 'Name', number: 'Number', scale: 'Scale', datum: 'Datum', projection: 'Projection',
    projectionParameter: 'Projection parameter', depthUnits: 'Depths', soundingDatum: 'Sounding datum',
    drawingUnits: 'Drawing units', edition: 'Edition', editionDate: 'Edition date', rasterEdition: 'Raster edition' };

  const state = { palette: 'day', charts: [], measure: null, ship: null, follow: false };
  const plotter = window.plotter = { state: state };

  function problem(text) {
    $('problem').textContent = text;
    $('problem').hidden = !text;
  }

  async function getJson(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(url + ': ' + response.status);
    return response.json();
  }

  // ---- the view in the address: #lat/lon/zoom/palette
  function readAddress() {
    const parts = location.hash.replace(/^#/, '').split('/');
    if (parts.length < 3) return null;
    const lat = parseFloat(parts[0]), lon = parseFloat(parts[1]), zoom = parseInt(parts[2], 10);
    if (![lat, lon, zoom].every(Number.isFinite) || Math.abs(lat) > 85 || Math.abs(lon) > 180) return null;
    return { lat: lat, lon: lon, zoom: zoom, palette: PALETTES[parts[3]] ? parts[3] : 'day' };
  }
  function writeAddress() {
    const c = map.getCenter();
    const hash = '#' + c.lat.toFixed(5) + '/' + c.lng.toFixed(5) + '/' + map.getZoom() + '/' + state.palette;
    history.replaceState(null, '', hash);
  }

  // ---- the map
  const map = plotter.map = L.map('map', { zoomControl: true, attributionControl: false, minZoom: 2,
    worldCopyJump: true, keyboard: true });
  const tiles = plotter.tiles = L.tileLayer('/tiles/{z}/{x}/{y}.png?palette=day', { tileSize: 256, maxZoom: 18 });
  tiles.addTo(map);
  tiles.on('tileerror', () => problem('Some tiles could not be drawn'));

  function setPalette(name) {
    if (!PALETTES[name]) name = 'day';
    state.palette = name;
    $('palette-select').value = name;
    document.body.classList.remove('palette-day', 'palette-dusk', 'palette-night');
    document.body.classList.add('palette-' + name);
    tiles.setUrl('/tiles/{z}/{x}/{y}.png?palette=' + PALETTES[name]);
    writeAddress();
  }
  $('palette-select').addEventListener('change', e => setPalette(e.target.value));

  // ---- panel
  function setPanel(open) {
    document.body.classList.toggle('panel-closed', !open);
    $('panel-toggle').setAttribute('aria-expanded', String(open));
    map.invalidateSize();
  }
  $('panel-toggle').addEventListener('click', () => setPanel(document.body.classList.contains('panel-closed')));

  function chartLabel(c) {
    const scale = c.scale ? '1:' + Math.round(c.scale).toLocaleString('en-GB') : 'scale unknown';
    return (c.name || c.id) + ' — ' + scale + (c.edition ? ', edition ' + c.edition : '');
  }
  function boundsOf(c) {
    const [w, s, e, n] = c.bounds;
    return L.latLngBounds([s, w], [n, e < w ? e + 360 : e]);
  }
  function chartButton(c, action) {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = chartLabel(c);
    b.dataset.chart = c.id;
    b.addEventListener('click', action);
    li.appendChild(b);
    return li;
  }
  function zoomToChart(c) {
    map.fitBounds(boundsOf(c));
    showDetails(c);
  }
  async function showDetails(c) {
    const meta = await getJson('/api/charts/' + encodeURIComponent(c.id));
    $('details-name').textContent = chartLabel(c);
    const dl = $('details');
    dl.textContent = '';
    const rows = [['File', meta.file], ['Size', meta.width + ' × ' + meta.height + ' pixels'],
      ['Resolution', meta.metresPerPixel.toFixed(2) + ' m a pixel'], ['Palettes', meta.palettes.join(', ')]];
    for (const [key, v] of Object.entries(meta.fields)) {
      if (v === null || v === '') continue;
      const scale = key === 'scale' && Number.isFinite(+v) ? '1:' + (+v).toLocaleString('en-GB') : v;
      rows.push([FIELD_LABELS[key] || key, scale]);
    }
    if (meta.georeference) rows.push(['Reference points', meta.georeference.referencePoints],
      ['Border vertices', meta.georeference.polygonVertices]);
    for (const [k, v] of rows) {
      const dt = document.createElement('dt'), dd = document.createElement('dd');
      dt.textContent = k;
      dd.textContent = v;
      dl.append(dt, dd);
    }
    $('details-section').hidden = false;
  }

  // ---- outlines
  let outlines = null;
  async function setOutlines(on) {
    if (on && !outlines) {
      const data = await getJson('/api/outlines');
      outlines = plotter.outlines = L.geoJSON(data, { style: { color: '#c0287f', weight: 2, dashArray: '6 4', fill: false },
        onEachFeature: (f, layer) => {
          const chart = state.charts.find(c => c.index === f.properties.index);
          layer.chartId = chart ? chart.id : null;
          layer.bindTooltip(chart ? chartLabel(chart) : f.properties.name, { sticky: true });
        } });
    }
    if (outlines) (on ? outlines.addTo(map) : outlines.remove());
  }
  $('outlines').addEventListener('change', e => setOutlines(e.target.checked));

  // ---- click: the charts here, most detailed first
  async function chartsHere(latlng) {
    const lon = ((latlng.lng + 180) % 360 + 360) % 360 - 180;
    const found = await getJson('/api/at?lon=' + lon.toFixed(6) + '&lat=' + latlng.lat.toFixed(6));
    const list = $('here-list');
    list.textContent = '';
    for (const c of found.charts) list.appendChild(chartButton(c, () => zoomToChart(c)));
    if (!found.charts.length) list.textContent = 'No chart covers this place';
    $('here-section').hidden = false;
    setPanel(true);
  }

  // ---- distance and bearing between two clicks (great circle)
  const measureLayer = plotter.measureLayer = L.layerGroup().addTo(map);
  function setMeasuring(on) {
    state.measure = on ? [] : null;
    $('measure-button').setAttribute('aria-pressed', String(on));
    map.getContainer().style.cursor = on ? 'crosshair' : '';
    if (on) measureLayer.clearLayers();
  }
  $('measure-button').addEventListener('click', () => setMeasuring(state.measure === null));
  function measureClick(latlng) {
    state.measure.push(latlng);
    L.circleMarker(latlng, { radius: 4, color: '#e76f51' }).addTo(measureLayer);
    if (state.measure.length < 2) return;
    const [a, b] = state.measure;
    const r = P.greatCircle(a.lat, a.lng, b.lat, b.lng);
    const text = r.miles.toFixed(r.miles < 10 ? 3 : 2) + ' NM, ' + r.bearing.toFixed(1).padStart(5, '0') + '° T';
    L.polyline([a, b], { color: '#e76f51', weight: 3 }).addTo(measureLayer)
      .bindTooltip(text, { permanent: true, className: 'measure-label' });
    $('measure-result').textContent = text + ' (great circle, ' + Math.round(r.metres) + ' m)';
    plotter.lastMeasure = r;
    setMeasuring(false);
    state.measure = null;
  }

  map.on('click', e => {
    if (state.measure !== null) return measureClick(e.latlng);
    chartsHere(e.latlng).catch(err => problem(String(err)));
  });
  // Right click, or a long press on a touch screen: the position there.
  map.on('contextmenu', e => {
    L.popup().setLatLng(e.latlng)
      .setContent(P.formatLatitude(e.latlng.lat) + '<br>' + P.formatLongitude(e.latlng.lng)).openOn(map);
  });

  // ---- cursor position, worked out here from the map's projection
  map.on('mousemove', e => {
    $('cursor-position').textContent = P.formatLatitude(e.latlng.lat) + '  ' +
      P.formatLongitude(((e.latlng.lng + 180) % 360 + 360) % 360 - 180);
  });

  // ---- graticule
  const graticule = plotter.graticule = L.layerGroup().addTo(map);
  const STEPS = [1 / 60, 2 / 60, 5 / 60, 10 / 60, 15 / 60, 30 / 60, 1, 2, 5, 10, 15, 30];
  function angleLabel(value, lat) {
    const m = Math.round(Math.abs(value) * 60);
    const text = Math.floor(m / 60) + '°' + (m % 60 ? String(m % 60).padStart(2, '0') + '′' : '');
    return text + (lat ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E'));
  }
  function drawGraticule() {
    graticule.clearLayers();
    const b = map.getBounds();
    const span = Math.max(b.getNorth() - b.getSouth(), 1e-9);
    const step = STEPS.find(s => span / s <= 8) || 30;
    const style = { color: state.palette === 'night' ? '#622' : '#556', weight: 1, opacity: 0.6, interactive: false };
    const west = Math.floor(b.getWest() / step) * step, east = b.getEast();
    const south = Math.floor(b.getSouth() / step) * step, north = b.getNorth();
    for (let lat = south; lat <= north; lat += step) {
      if (lat < b.getSouth()) continue;
      L.polyline([[lat, b.getWest()], [lat, east]], style).addTo(graticule);
      L.marker([lat, b.getWest()], { interactive: false, icon: L.divIcon({ className: 'graticule-label',
        html: angleLabel(lat, true), iconSize: null, iconAnchor: [-2, 12] }) }).addTo(graticule);
    }
    for (let lon = west; lon <= east; lon += step) {
      if (lon < b.getWest()) continue;
      L.polyline([[b.getSouth(), lon], [north, lon]], style).addTo(graticule);
      L.marker([north, lon], { interactive: false, icon: L.divIcon({ className: 'graticule-label',
        html: angleLabel(((lon + 180) % 360 + 360) % 360 - 180, false), iconSize: null, iconAnchor: [-2, -2] }) })
        .addTo(graticule);
    }
  }

  // ---- scale bar for the latitude in view: nautical miles and metres
  const ScaleBars = L.Control.extend({
    options: { position: 'bottomleft' },
    onAdd: function () {
      this.box = L.DomUtil.create('div', 'scale-bars');
      this.box.innerHTML = '<span id="scale-nm"></span><div id="scale-nm-bar"></div>' +
        '<span id="scale-m"></span><div id="scale-m-bar"></div>';
      return this.box;
    },
  });
  new ScaleBars().addTo(map);
  function nice(limit) {
    const p = Math.pow(10, Math.floor(Math.log10(limit)));
    for (const f of [5, 2, 1]) if (f * p <= limit) return f * p;
    return p;
  }
  function drawScale() {
    const lat = map.getCenter().lat;
    const metresPerPixel = Math.cos(lat * Math.PI / 180) * 2 * Math.PI * 6378137 / (256 * Math.pow(2, map.getZoom()));
    plotter.metresPerPixel = metresPerPixel;
    const maxPixels = 120;
    const miles = nice(maxPixels * metresPerPixel / P.METRES_PER_MILE);
    const metres = nice(maxPixels * metresPerPixel);
    $('scale-nm').textContent = miles + ' NM';
    $('scale-nm-bar').style.width = Math.round(miles * P.METRES_PER_MILE / metresPerPixel) + 'px';
    $('scale-m').textContent = metres >= 1000 ? metres / 1000 + ' km' : metres + ' m';
    $('scale-m-bar').style.width = Math.round(metres / metresPerPixel) + 'px';
  }

  map.on('moveend zoomend', () => {
    drawGraticule();
    drawScale();
    writeAddress();
    $('zoom-level').textContent = 'zoom ' + map.getZoom();
  });

  // ---- go to
  const gotoMarker = L.circleMarker([0, 0], { radius: 7, color: '#2a9d8f', weight: 3 });
  $('goto').addEventListener('submit', e => {
    e.preventDefault();
    const r = P.parsePosition($('goto-input').value);
    const message = $('goto-message');
    message.classList.toggle('refused', !r.ok);
    if (!r.ok) {
      message.textContent = r.message;
      return;
    }
    message.textContent = P.formatLatitude(r.lat) + '  ' + P.formatLongitude(r.lon);
    gotoMarker.setLatLng([r.lat, r.lon]).addTo(map);
    map.setView([r.lat, r.lon], Math.max(map.getZoom(), 12));
  });

  // ---- own ship
  const hull = '<svg width="24" height="24" viewBox="-12 -12 24 24"><path class="hull" ' +
    'd="M0,-11 C5,-5 5,3 4,10 L-4,10 C-5,3 -5,-5 0,-11 Z"/><line x1="0" y1="-11" x2="0" y2="-30" ' +
    'stroke="#d00000" stroke-width="2"/></svg>';
  const shipMarker = plotter.shipMarker = L.marker([0, 0], { interactive: false, keyboard: false,
    icon: L.divIcon({ className: 'ship-icon', html: hull, iconSize: [24, 24], iconAnchor: [12, 12] }) });
  const track = plotter.track = L.polyline([], { color: '#d00000', weight: 2, opacity: 0.7, interactive: false });
  $('follow').addEventListener('change', e => {
    state.follow = e.target.checked;
    if (state.follow && state.ship && state.ship.latitude !== null)
      map.panTo([state.ship.latitude, state.ship.longitude]);
  });

  function shipCondition(s) {
    if (!s.heard) return 'none';
    if (!s.fix || s.latitude === null || s.age > LOST_SECONDS) return 'nofix';
    if (s.age > STALE_SECONDS) return 'stale';
    return 'fix';
  }
  function showShip(s) {
    const previous = state.ship;
    state.ship = s;
    const condition = shipCondition(s);
    const status = $('ship-status');
    status.dataset.condition = condition;
    if (condition === 'none') {
      status.textContent = 'No feed';
      return;
    }
    if (s.latitude !== null) {
      const at = [s.latitude, s.longitude];
      if (!map.hasLayer(shipMarker)) { shipMarker.addTo(map); track.addTo(map); }
      shipMarker.setLatLng(at);
      if (!previous || previous.sequence !== s.sequence) {
        const points = track.getLatLngs();
        const last = points[points.length - 1];
        if (condition === 'fix' && (!last || last.lat !== at[0] || last.lng !== at[1])) {
          track.addLatLng(at);
          if (points.length > TRACK_POINTS) track.setLatLngs(points.slice(-TRACK_POINTS));
        }
        if (state.follow && condition === 'fix') map.panTo(at, { animate: false });
      }
    }
    const direction = s.heading !== null ? s.heading : s.course !== null ? s.course : 0;
    const icon = shipMarker.getElement();
    if (icon) {
      const svg = icon.querySelector('svg');
      svg.style.transform = 'rotate(' + direction + 'deg)';
      icon.dataset.heading = String(direction);
      icon.classList.toggle('ship-stale', condition === 'stale');
      icon.classList.toggle('ship-nofix', condition === 'nofix');
    }
    if (condition === 'nofix') {
      status.textContent = 'No fix' + (s.latitude !== null ? ' (last ' + P.formatLatitude(s.latitude) + ' ' +
        P.formatLongitude(s.longitude) + ')' : '');
      return;
    }
    const motion = (s.speed !== null ? '  SOG ' + s.speed.toFixed(1) + ' kn' : '') +
      (s.course !== null ? '  COG ' + s.course.toFixed(0).padStart(3, '0') + '°' : '') +
      (s.heading !== null ? '  HDG ' + s.heading.toFixed(0).padStart(3, '0') + '°' : '');
    status.textContent = (condition === 'stale' ? 'Stale (' + Math.round(s.age) + ' s): ' : '') +
      P.formatLatitude(s.latitude) + ' ' + P.formatLongitude(s.longitude) + motion;
  }
  function listenToShip() {
    const events = new EventSource('/api/ship/events');
    events.onmessage = e => showShip(JSON.parse(e.data));
    events.onerror = () => {
      // A stream the server ended is reopened by the browser; one refused
      // is not: open a new one a little later.
      if (events.readyState === EventSource.CLOSED) setTimeout(listenToShip, 2000);
    };
  }

  // ---- start
  async function start() {
    const [catalogue, tileJson] = await Promise.all([getJson('/api/charts'), getJson('/tiles.json')]);
    state.charts = catalogue.charts;
    tiles.options.maxZoom = tileJson.maxzoom;
    tiles.options.maxNativeZoom = tileJson.maxzoom;
    map.setMaxZoom(tileJson.maxzoom);
    const list = $('chart-list');
    const byScale = catalogue.charts.slice().sort((a, b) => (b.scale || 0) - (a.scale || 0));
    for (const c of byScale) list.appendChild(chartButton(c, () => zoomToChart(c)));
    if (catalogue.failures.length)
      $('failures').textContent = 'Left out: ' + catalogue.failures.map(f => f.path.split('/').pop()).join(', ');
    const view = readAddress();
    if (view) {
      map.setView([view.lat, view.lon], view.zoom);
      setPalette(view.palette);
    } else {
      const [w, s, e, n] = tileJson.bounds;
      map.fitBounds([[s, w], [n, e]]);
      setPalette('day');
    }
    if (window.matchMedia('(max-width: 640px)').matches) setPanel(false);
    listenToShip();
    plotter.ready = true;
  }
  start().catch(err => problem(String(err)));
}());
