// The pages of Ringtell's web page. Plain JavaScript, no libraries: each page names
// itself in <body data-page>, and the matching function below fills it.
'use strict';

const state = { texts: {}, csrf: null, passwordRequired: false };

const $ = (id) => document.getElementById(id);
const t = (key) => state.texts[key] || key;

async function api(method, path, body, type) {
  const headers = {};
  if (method !== 'GET') headers['X-CSRF-Token'] = state.csrf || '';
  if (body !== undefined && !type) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(body);
  } else if (type) {
    headers['Content-Type'] = type;
  }
  const reply = await fetch(path, { method, headers, body, credentials: 'same-origin' });
  if (reply.status === 401 && document.body.dataset.page !== 'login') {
    location.href = '/login?next=' + encodeURIComponent(location.pathname + location.search);
    throw new Error(t('msgWebSignInFirst'));
  }
  const isJson = (reply.headers.get('Content-Type') || '').startsWith('application/json');
  const data = isJson ? await reply.json() : null;
  if (!reply.ok) throw new Error((data && data.error) || reply.statusText);
  return data;
}

function showError(error) {
  const box = $('error');
  if (box) {
    box.classList.remove('ok');
    box.textContent = error ? error.message || String(error) : '';
  }
}

function showDone(text) {
  const box = $('error');
  box.textContent = text;
  box.classList.add('ok');
}

function translate() {
  // A text the table lacks keeps the page's own English.
  document.querySelectorAll('[data-t]').forEach((e) => { e.textContent = state.texts[e.dataset.t] || e.textContent; });
  document.querySelectorAll('[data-tp]').forEach((e) => { e.placeholder = state.texts[e.dataset.tp] || e.placeholder; });
  document.documentElement.lang = ['en', 'en', 'de', 'fr'][state.language] || 'en';
}

function formatTime(iso) {
  const d = new Date(iso);
  return isNaN(d) ? iso : d.toLocaleString(document.documentElement.lang);
}

/** The day and the time of day apart, so that a narrow column breaks between them only. */
function timeOf(iso) {
  const d = new Date(iso);
  if (isNaN(d)) return [iso];
  const lang = document.documentElement.lang;
  const part = (text) => { const span = document.createElement('span'); span.textContent = text; return span; };
  return [part(d.toLocaleDateString(lang)), ' ', part(d.toLocaleTimeString(lang))];
}

/** A number as the page shows it: a withheld one in the page's language. */
function shownNumber(number) {
  return number === 'BLOCKED' ? t('msgWebWithheld') : number;
}

/**
 * The Block (or Unblock) button of a number; null when the block list cannot take it (the
 * daemon says blocked: null). The lists are loaded again after a change, so that every row
 * with the number follows.
 */
function blockButton(number, blocked, reload) {
  if (blocked === null || blocked === undefined) return null;
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'plain block';
  b.textContent = t(blocked ? 'msgWebUnblock' : 'msgWebBlock');
  // Blocking a withheld caller blocks every call that withholds its number.
  if (number === 'BLOCKED') b.title = t('msgWebBlockWithheld');
  b.addEventListener('click', () => (async () => {
    showError(null);
    const r = await api(blocked ? 'DELETE' : 'PUT', '/api/blocked/' + encodeURIComponent(number));
    await reload();
    showDone(t(r.blocked ? 'msgWebNowBlocked' : 'msgWebNowUnblocked') + shownNumber(number));
  })().catch(showError));
  return b;
}

function pictureUrl(name) {
  return '/api/callers/' + encodeURIComponent(name) + '/picture';
}

// ---------------------------------------------------------------- live view

function showCall(call) {
  const known = call.known && call.callers.length > 0;
  $('picture').src = call.picture + '?v=' + Date.now();
  $('name').removeAttribute('data-t');
  $('name').textContent = known ? call.callers.map((c) => c.name).join(', ') : (call.name || shownNumber(call.number));
  $('unknown').hidden = known;
  $('number').textContent = shownNumber(call.number);
  $('time').textContent = formatTime(call.time);
  const savable = !known && call.number && call.number !== 'BLOCKED' && call.number !== 'NO DATA';
  $('save').hidden = !savable;
  if (savable) {
    $('saveLink').href = '/callers?number=' + encodeURIComponent(call.number) +
      '&name=' + encodeURIComponent(call.name || '');
  }
  const card = $('call');
  card.classList.remove('fresh');
  void card.offsetWidth; // restart the animation
  card.classList.add('fresh');
  document.body.dataset.calls = String(Number(document.body.dataset.calls || 0) + 1);
}

function live() {
  let wait = 500;
  const connect = () => {
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const socket = new WebSocket(scheme + location.host + '/api/events');
    socket.onopen = () => { wait = 500; showError(null); };
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.type === 'hello') {
        if (message.last) showCall(message.last);
        document.body.dataset.ready = '1';
      } else if (message.type === 'call') {
        showCall(message);
      }
    };
    socket.onclose = () => {
      document.body.dataset.ready = '0';
      showError(new Error(t('msgWebReconnecting')));
      // A signed-out page goes to the sign-in through the next API call.
      api('GET', '/api/status').catch(() => {});
      setTimeout(connect, wait);
      wait = Math.min(wait * 2, 10000);
    };
  };
  connect();
}

// ---------------------------------------------------------------- caller list

// The picture a person picks (any kind the browser shows) is drawn at 200 x 200 and sent
// as a 24-bit Windows bitmap, the kind of picture Ringtell keeps; the daemon reads it and
// writes it anew.
function bitmapOf(canvas) {
  const w = canvas.width, h = canvas.height;
  const pixels = canvas.getContext('2d').getImageData(0, 0, w, h).data;
  const row = Math.ceil((w * 3) / 4) * 4;
  const size = 54 + row * h;
  const v = new DataView(new ArrayBuffer(size));
  v.setUint8(0, 0x42); v.setUint8(1, 0x4d); v.setUint32(2, size, true); v.setUint32(10, 54, true);
  v.setUint32(14, 40, true); v.setInt32(18, w, true); v.setInt32(22, h, true);
  v.setUint16(26, 1, true); v.setUint16(28, 24, true); v.setUint32(34, row * h, true);
  v.setInt32(38, 2835, true); v.setInt32(42, 2835, true);
  for (let y = 0; y < h; y++) {
    let o = 54 + (h - 1 - y) * row;
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      v.setUint8(o++, pixels[i + 2]); v.setUint8(o++, pixels[i + 1]); v.setUint8(o++, pixels[i]);
    }
  }
  return new Blob([v.buffer], { type: 'image/bmp' });
}

async function pictureFrom(file) {
  let image;
  try {
    image = await createImageBitmap(file);
  } catch (e) {
    throw new Error(t('msgWebNotAnImage'));
  }
  const side = 200;
  const canvas = document.createElement('canvas');
  canvas.width = side; canvas.height = side;
  const g = canvas.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, side, side);
  const scale = Math.max(side / image.width, side / image.height);
  const w = image.width * scale, h = image.height * scale;
  g.drawImage(image, (side - w) / 2, (side - h) / 2, w, h);
  return bitmapOf(canvas);
}

function callers() {
  const params = new URLSearchParams(location.search);
  if (params.get('number')) $('addNumber').value = params.get('number');
  if (params.get('name')) $('addName').value = params.get('name');
  let pictureFor = null;

  const row = (caller) => {
    const tr = document.createElement('tr');
    tr.dataset.name = caller.name;
    const img = document.createElement('img');
    img.src = pictureUrl(caller.name) + '?v=' + Date.now();
    img.alt = '';
    const number = document.createElement('input');
    number.type = 'tel';
    number.maxLength = 20;
    number.value = caller.number;
    number.setAttribute('aria-label', t('msgWebNumber'));
    [['picture', img], ['name', caller.name], ['number', number]].forEach(([kind, content]) => {
      const td = document.createElement('td');
      td.className = kind;
      td.append(content);
      tr.append(td);
    });
    const actions = document.createElement('td');
    actions.className = 'actions';
    const button = (key, cls, onClick) => {
      const b = document.createElement('button');
      b.type = 'button'; b.className = cls; b.textContent = t(key);
      b.addEventListener('click', () => onClick().catch(showError));
      actions.append(b);
    };
    button('msgWebSave', 'plain', async () => {
      await api('PUT', '/api/callers/' + encodeURIComponent(caller.name), { number: number.value });
      showDone(t('msgWebSaved'));
    });
    button('msgWebSetPicture', 'plain', async () => {
      pictureFor = caller.name;
      $('pictureFile').click();
    });
    const block = blockButton(caller.number, caller.blocked, load);
    if (block) actions.append(block);
    button('msgWebDelete', 'danger', async () => {
      if (!confirm(t('msgWebConfirmDelete') + '\n' + caller.name)) return;
      await api('DELETE', '/api/callers/' + encodeURIComponent(caller.name));
      await load();
    });
    tr.append(actions);
    return tr;
  };

  const load = async () => {
    const q = $('search').value.trim();
    const data = await api('GET', '/api/callers' + (q ? '?q=' + encodeURIComponent(q) : ''));
    const body = $('callers').tBodies[0];
    body.replaceChildren(...data.callers.map(row));
    document.body.dataset.count = String(data.callers.length);
  };

  $('addForm').addEventListener('submit', (event) => {
    event.preventDefault();
    (async () => {
      showError(null);
      await api('POST', '/api/callers', { name: $('addName').value, number: $('addNumber').value });
      $('addName').value = ''; $('addNumber').value = '';
      await load();
      showDone(t('msgWebSaved'));
    })().catch(showError);
  });
  let typing;
  $('search').addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(() => load().catch(showError), 200);
  });
  $('pictureFile').addEventListener('change', () => {
    const file = $('pictureFile').files[0];
    $('pictureFile').value = '';
    if (!file || !pictureFor) return;
    (async () => {
      const bitmap = await pictureFrom(file);
      await api('PUT', pictureUrl(pictureFor), bitmap, 'image/bmp');
      await load();
      showDone(t('msgWebSaved'));
    })().catch(showError);
  });
  load().then(() => { document.body.dataset.ready = '1'; }).catch(showError);
}

// ---------------------------------------------------------------- history

function history() {
  const size = 50;
  let page = 0;
  const load = async () => {
    const q = $('filter').value.trim();
    const data = await api('GET', '/api/calls?page=' + page + '&size=' + size +
      (q ? '&q=' + encodeURIComponent(q) : '') + ($('missed').checked ? '&missed=1' : ''));
    const body = $('calls').tBodies[0];
    body.replaceChildren(...data.calls.map((call) => {
      const tr = document.createElement('tr');
      const known = call.known;
      // The cells are named, since a phone lays them out in another order. A cell with
      // nothing to say stays empty, so that such a layout can leave it out.
      const cell = (kind, ...content) => {
        const td = document.createElement('td');
        td.className = kind;
        td.append(...content.filter((c) => c !== ''));
        tr.append(td);
        return td;
      };
      cell('time', ...timeOf(call.time));
      const name = document.createElement('span');
      name.textContent = call.name || '';
      if (!known) {
        const badge = document.createElement('span');
        badge.className = 'badge'; badge.textContent = t('msgWebUnknown');
        name.append(' ', badge);
      }
      cell('name', name);
      cell('number', shownNumber(call.number));
      // How it went, for how long and on which line, as far as the line could tell.
      const outcome = { answered: t('msgWebAnswered'), missed: t('msgWebMissed'),
        blocked: t('msgWebBlocked') }[call.outcome] || '';
      const talked = call.duration == null ? '' :
        Math.floor(call.duration / 60) + ':' + String(call.duration % 60).padStart(2, '0');
      cell('outcome', [outcome, talked, call.line || ''].filter(Boolean).join(' \u00b7 '));
      if (call.outcome === 'missed') tr.className = 'missed';
      const actions = cell('actions');
      if (!known && call.number && call.number !== 'BLOCKED' && call.number !== 'NO DATA') {
        const a = document.createElement('a');
        a.href = '/callers?number=' + encodeURIComponent(call.number) +
          '&name=' + encodeURIComponent(call.name || '');
        a.textContent = t('msgWebSaveAsCaller');
        actions.append(a);
      }
      const block = blockButton(call.number, call.blocked, load);
      if (block) actions.append(block);
      return tr;
    }));
    $('empty').hidden = data.calls.length > 0;
    $('newer').disabled = page === 0;
    $('older').disabled = page + 1 >= data.pages;
    $('pageInfo').textContent = data.pages > 0 ? (page + 1) + ' / ' + data.pages : '';
    document.body.dataset.ready = '1';
  };
  $('newer').addEventListener('click', () => { page = Math.max(0, page - 1); load().catch(showError); });
  $('older').addEventListener('click', () => { page += 1; load().catch(showError); });
  $('missed').addEventListener('change', () => { page = 0; load().catch(showError); });
  let typing;
  $('filter').addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(() => { page = 0; load().catch(showError); }, 200);
  });
  load().catch(showError);
}

// ---------------------------------------------------------------- status

function duration(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60), s = Math.floor(seconds % 60);
  return (d ? d + 'd ' : '') + (d || h ? h + 'h ' : '') + m + 'min ' + s + 's';
}

function status() {
  const load = async () => {
    const s = await api('GET', '/api/status');
    $('line').textContent = (s.line || '–') + ' (' + t(s.lineOpen ? 'msgWebLineOpen' : 'msgWebLineClosed') + ')';
    $('lineKind').textContent = s.lineKind || '–';
    $('clients').textContent = s.serving ? s.sharingClients + ' (' + t('msgWebServing') + ' ' + s.sharingPort + ')'
      : t('msgWebNotServing');
    $('pageClients').textContent = s.pageClients;
    $('uptime').textContent = duration(s.uptimeSeconds);
    $('version').textContent = s.version;
    document.body.dataset.ready = '1';
  };
  load().catch(showError);
  setInterval(() => load().catch(showError), 5000);
}

// ---------------------------------------------------------------- sign-in

/**
 * Where the sign-in goes on: a page of this site only. The text is read the way the browser
 * will read it, since "/\host" and "/<tab>/host" look like paths yet lead to another host.
 */
function pageAfterSignIn(next) {
  try {
    const url = new URL(next || '/', location.origin);
    if (url.origin === location.origin) return url.pathname + url.search + url.hash;
  } catch (e) { /* no address at all */ }
  return '/';
}

function login() {
  $('loginForm').addEventListener('submit', (event) => {
    event.preventDefault();
    (async () => {
      const data = await api('POST', '/api/login', { password: $('password').value });
      state.csrf = data.csrf;
      location.href = pageAfterSignIn(new URLSearchParams(location.search).get('next'));
    })().catch(showError);
  });
  document.body.dataset.ready = '1';
}

// ---------------------------------------------------------------- start

(async () => {
  const page = document.body.dataset.page;
  document.querySelectorAll('[data-nav]').forEach((a) => {
    if (a.dataset.nav === page) a.setAttribute('aria-current', 'page');
  });
  try {
    const texts = await (await fetch('/api/texts')).json();
    state.texts = texts.texts;
    state.language = texts.language;
    translate();
  } catch (e) { /* the English wording in the page stays */ }
  const session = await (await fetch('/api/session', { credentials: 'same-origin' })).json();
  state.csrf = session.csrf;
  state.passwordRequired = session.passwordRequired;
  $('signout').hidden = !(session.authenticated && session.passwordRequired);
  $('signout').addEventListener('click', () => {
    api('POST', '/api/logout').finally(() => { location.href = '/login'; });
  });
  if (page === 'login') return login();
  if (!session.authenticated) {
    location.href = '/login?next=' + encodeURIComponent(location.pathname + location.search);
    return;
  }
  ({ live, callers, history, status })[page]();
})();
