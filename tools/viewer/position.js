// Positions as sailors type and read them: the "go to" parser, the
// degrees-and-minutes display and great-circle distance and bearing. Works
// in the page (window.position) and in Node (require) alike.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.position = factory();
}(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // Mean earth radius (IUGG), metres; a nautical mile is 1852 m.
  const EARTH_RADIUS = 6371008.8;
  const METRES_PER_MILE = 1852;

  function refuse(message) { return { ok: false, message: message }; }

  // Tokens: numbers (a point, or a comma between digits, as the decimal
  // mark), degree/minute/second marks, hemisphere letters, signs and
  // separators.
  function tokenize(text) {
    const s = text.normalize('NFKC').toUpperCase()
      .replace(/[º˚]/g, '°').replace(/[′’‘`´]/g, "'").replace(/[″”“]/g, '"').replace(/''/g, '"');
    const tokens = [];
    let commaDecimal = false, commaSeparator = false;
    let i = 0;
    while (i < s.length) {
      const c = s[i];
      if (/\s/.test(c)) { i++; tokens.push({ kind: 'space' }); continue; }
      if (/[0-9]/.test(c)) {
        let j = i, mark = null;
        while (j < s.length && /[0-9]/.test(s[j])) j++;
        if (j + 1 < s.length && (s[j] === '.' || s[j] === ',') && /[0-9]/.test(s[j + 1])) {
          mark = s[j];
          j++;
          while (j < s.length && /[0-9]/.test(s[j])) j++;
        }
        if (mark === ',') commaDecimal = true;
        const body = s.slice(i, j).replace(',', '.');
        tokens.push({ kind: 'number', value: parseFloat(body), whole: mark === null });
        i = j;
        if (s[i] === '.' && /[0-9]/.test(s[i + 1] || '')) return { error: 'a number has two decimal marks' };
        if (s[i] === ',' && /[0-9]/.test(s[i + 1] || '')) commaSeparator = true;
        continue;
      }
      if (c === '°') { tokens.push({ kind: 'deg' }); i++; continue; }
      if (c === "'") { tokens.push({ kind: 'min' }); i++; continue; }
      if (c === '"') { tokens.push({ kind: 'sec' }); i++; continue; }
      if ('NSEW'.includes(c)) { tokens.push({ kind: 'letter', value: c }); i++; continue; }
      if (c === '-' || c === '+' || c === '−') { tokens.push({ kind: 'sign', value: c === '+' ? 1 : -1 }); i++; continue; }
      if (c === ',' || c === ';' || c === '/') {
        if (c === ',') commaSeparator = true;
        tokens.push({ kind: 'separator' });
        i++;
        continue;
      }
      return { error: 'unexpected "' + c + '"' };
    }
    if (commaDecimal && commaSeparator)
      return { error: 'commas both as decimal marks and between numbers: write the two halves apart' };
    return { tokens: tokens };
  }

  // One coordinate's parts: [sign] degrees [minutes [seconds]] with their
  // marks; the marks, when given, must be in that order.
  function readParts(tokens) {
    let sign = 0;
    const numbers = [];
    let expected = 0;  // 0 degrees, 1 minutes, 2 seconds
    for (const t of tokens) {
      if (t.kind === 'sign') {
        if (numbers.length || sign) return { error: 'a sign in the middle of a position' };
        sign = t.value;
      } else if (t.kind === 'number') {
        if (numbers.length === 3) return { error: 'too many numbers in one coordinate' };
        numbers.push(t);
        expected = numbers.length;
      } else if (t.kind === 'deg' || t.kind === 'min' || t.kind === 'sec') {
        const at = { deg: 1, min: 2, sec: 3 }[t.kind];
        if (numbers.length !== at || expected !== at) return { error: 'a ' + { deg: 'degree', min: 'minute', sec: 'second' }[t.kind] + ' mark out of place' };
        expected = at + 10;
      }
    }
    if (!numbers.length) return { error: 'a coordinate without a number' };
    for (let k = 0; k + 1 < numbers.length; k++)
      if (!numbers[k].whole) return { error: 'only the last number of a coordinate may have decimals' };
    const [d, m = { value: 0 }, sec = { value: 0 }] = numbers;
    if (m.value >= 60 || sec.value >= 60) return { error: 'minutes and seconds must be below 60' };
    return { sign: sign, value: d.value + m.value / 60 + sec.value / 3600 };
  }

  // Latitude first, longitude second: split at a separator, else before the
  // second number that carries a degree mark, else in half by count (two,
  // four or six numbers). Null when that does not give two halves.
  function groupsWithoutLetters(tokens) {
    const parts = [[]];
    if (tokens.some(t => t.kind === 'separator')) {
      for (const t of tokens) {
        if (t.kind === 'separator') parts.push([]);
        else parts[parts.length - 1].push(t);
      }
      return parts.length === 2 ? parts : null;
    }
    const solid = tokens.filter(t => t.kind !== 'space');
    const degreeMarks = solid.filter(t => t.kind === 'deg').length;
    const numbers = solid.filter(t => t.kind === 'number').length;
    let splitAt = -1;
    if (degreeMarks === 2) {
      let seen = 0;
      for (let k = 0; k < solid.length; k++) {
        if (solid[k].kind === 'number' && solid[k + 1] && solid[k + 1].kind === 'deg' && ++seen === 2) {
          splitAt = k > 0 && solid[k - 1].kind === 'sign' ? k - 1 : k;
          break;
        }
      }
    } else if (degreeMarks === 0 && numbers % 2 === 0 && numbers > 0 && numbers <= 6) {
      let count = 0;
      for (let k = 0; k < solid.length; k++) {
        if (solid[k].kind === 'number' && count++ === numbers / 2) {
          splitAt = k > 0 && solid[k - 1].kind === 'sign' ? k - 1 : k;
          break;
        }
      }
    }
    if (splitAt <= 0) return null;
    return [solid.slice(0, splitAt), solid.slice(splitAt)];
  }

  // Letters before their numbers ("N 50 21.5 W 4 9.2") or after them
  // ("50 21.5 N 4 9.2 W"), never mixed.
  function groupsWithLetters(tokens) {
    const significant = tokens.filter(t => t.kind !== 'space' && t.kind !== 'separator');
    const letters = significant.filter(t => t.kind === 'letter');
    if (letters.length !== 2) return null;
    const groups = [];
    if (significant[0].kind === 'letter') {
      for (const t of significant) {
        if (t.kind === 'letter') groups.push({ letter: t.value, tokens: [] });
        else groups[groups.length - 1].tokens.push(t);
      }
    } else if (significant[significant.length - 1].kind === 'letter') {
      let current = [];
      for (const t of significant) {
        if (t.kind === 'letter') { groups.push({ letter: t.value, tokens: current }); current = []; }
        else current.push(t);
      }
    } else {
      return null;
    }
    return groups;
  }

  function parsePosition(text) {
    if (typeof text !== 'string' || !text.trim()) return refuse('Type a position, such as 50°21.5′N 4°09.2′W');
    if (text.length > 100) return refuse('That is too long for a position');
    const read = tokenize(text);
    if (read.error) return refuse('Not a position: ' + read.error);
    const tokens = read.tokens;
    let lat = null, lon = null;
    if (tokens.some(t => t.kind === 'letter')) {
      const groups = groupsWithLetters(tokens);
      if (!groups) return refuse('Ambiguous: give one hemisphere letter (N or S, E or W) to each half, all before or all after their numbers');
      for (const g of groups) {
        const parts = readParts(g.tokens);
        if (parts.error) return refuse('Not a position: ' + parts.error);
        if (parts.sign) return refuse('Ambiguous: a sign and a hemisphere letter together');
        const value = (g.letter === 'S' || g.letter === 'W' ? -1 : 1) * parts.value;
        if (g.letter === 'N' || g.letter === 'S') {
          if (lat !== null) return refuse('Ambiguous: two latitudes');
          lat = value;
        } else {
          if (lon !== null) return refuse('Ambiguous: two longitudes');
          lon = value;
        }
      }
    } else {
      const groups = groupsWithoutLetters(tokens);
      if (!groups) return refuse('Ambiguous: separate latitude and longitude with a comma, or add N/S and E/W');
      const a = readParts(groups[0]), b = readParts(groups[1]);
      if (a.error || b.error) return refuse('Not a position: ' + (a.error || b.error));
      lat = (a.sign || 1) * a.value;
      lon = (b.sign || 1) * b.value;
    }
    if (Math.abs(lat) > 90) return refuse('Latitude beyond 90°');
    if (Math.abs(lon) > 180) return refuse('Longitude beyond 180°');
    return { ok: true, lat: lat, lon: lon };
  }

  function pad(n, width) { return String(n).padStart(width, '0'); }

  // 50° 21.500′ N; `degreeDigits` 2 for latitude, 3 for longitude.
  function formatAngle(value, degreeDigits, positive, negative) {
    const letter = value < 0 ? negative : positive;
    let minutesTotal = Math.round(Math.abs(value) * 60000) / 1000;
    const degrees = Math.floor(minutesTotal / 60);
    const minutes = minutesTotal - degrees * 60;
    return pad(degrees, degreeDigits) + '° ' + minutes.toFixed(3).padStart(6, '0') + '′ ' + letter;
  }
  function formatLatitude(lat) { return formatAngle(lat, 2, 'N', 'S'); }
  function formatLongitude(lon) { return formatAngle(lon, 3, 'E', 'W'); }

  // Great circle on the mean sphere: distance and the initial bearing,
  // degrees true.
  function greatCircle(lat1, lon1, lat2, lon2) {
    const rad = Math.PI / 180;
    const p1 = lat1 * rad, p2 = lat2 * rad, dl = (lon2 - lon1) * rad;
    const h = Math.sin((p2 - p1) / 2) ** 2 + Math.cos(p1) * Math.cos(p2) * Math.sin(dl / 2) ** 2;
    const metres = 2 * EARTH_RADIUS * Math.asin(Math.min(1, Math.sqrt(h)));
    const y = Math.sin(dl) * Math.cos(p2);
    const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
    const bearing = (Math.atan2(y, x) / rad + 360) % 360;
    return { metres: metres, miles: metres / METRES_PER_MILE, bearing: bearing };
  }

  return {
    parsePosition: parsePosition,
    formatLatitude: formatLatitude,
    formatLongitude: formatLongitude,
    greatCircle: greatCircle,
    METRES_PER_MILE: METRES_PER_MILE,
    EARTH_RADIUS: EARTH_RADIUS,
  };
}));
