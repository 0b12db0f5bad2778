import {
  QUALITIES, FlowWindow, TEXTS, frameTrailer, fromHex, nextState, parseMessage, reconnectDelay,
  refusalText, secretFromFragment, statsView, toHex,
} from './logic.js';

const $ = (id) => document.getElementById(id);
const TOKEN_KEY = 'tavlo.token';
const QUALITY_KEY = 'tavlo.quality';
const encoder_text = new TextEncoder();

const page = {
  state: 'idle',
  secret: secretFromFragment(location.hash),
  token: localStorage.getItem(TOKEN_KEY),
  quality: localStorage.getItem(QUALITY_KEY) || '720p30',
  facing: 'environment',
  socket: null,
  attempt: 0,
  stream: null,
  encoder: null,
  bitrate: 2000000,
  needKey: true,
  flow: new FlowWindow(),
  wakeLock: null,
  // Figures for whoever watches this page (the tests read them).
  measure: { encoded: 0, dropped: 0, keyFrames: 0, encodeMs: [], bitrates: [], keyAnswers: [] },
  keyAsked: new Set(), // timestamps of frames encoded because the computer asked for a key frame
};
window.tavlo = page;

function show(text) { $('status').textContent = text; }
function move(event) { page.state = nextState(page.state, event); }

async function hmac(keyBytes, parts) {
  const key = await crypto.subtle.importKey('raw', keyBytes, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const joined = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { joined.set(p, at); at += p.length; }
  return new Uint8Array(await crypto.subtle.sign('HMAC', key, joined));
}
const label = (text) => encoder_text.encode(text);

async function supported(quality) {
  if (typeof VideoEncoder === 'undefined') return null;
  const q = QUALITIES[quality];
  for (const codec of [q.codec, 'avc1.42001f', 'avc1.640028']) {
    const config = { codec, width: q.width, height: q.height, bitrate: page.bitrate, framerate: q.fps,
      latencyMode: 'realtime', avc: { format: 'annexb' } };
    try {
      if ((await VideoEncoder.isConfigSupported(config)).supported) return config;
    } catch { /* try the next */ }
  }
  return null;
}

async function openCamera() {
  const q = QUALITIES[page.quality];
  if (page.stream) page.stream.getTracks().forEach((t) => t.stop());
  page.stream = await navigator.mediaDevices.getUserMedia({ audio: false,
    video: { facingMode: page.facing, width: { ideal: q.width }, height: { ideal: q.height }, frameRate: { ideal: q.fps } } });
  $('preview').srcObject = page.stream;
  const track = page.stream.getVideoTracks()[0];
  const rates = track.getCapabilities?.().frameRate;
  $('quality').querySelector('[value="720p60"]').hidden = !(rates && rates.max >= 60);
  return track;
}

function send(message) {
  if (page.socket && page.socket.readyState === WebSocket.OPEN) page.socket.send(message);
}

async function configureEncoder() {
  const config = await supported(page.quality);
  if (!config) { show(TEXTS.noH264); return false; }
  if (!page.encoder || page.encoder.state === 'closed') {
    page.encoder = new VideoEncoder({
      output: (chunk) => {
        const started = page.encodeStarts.get(chunk.timestamp);
        page.encodeStarts.delete(chunk.timestamp);
        if (started !== undefined) page.measure.encodeMs.push(performance.now() - started);
        if (page.measure.encodeMs.length > 600) page.measure.encodeMs.shift();
        const key = chunk.type === 'key';
        if (key) page.measure.keyFrames++;
        if (page.keyAsked.delete(chunk.timestamp)) page.measure.keyAnswers.push(chunk.type);
        const buffer = new Uint8Array(chunk.byteLength + 12);
        chunk.copyTo(buffer);
        buffer.set(frameTrailer(chunk.timestamp, key, 0), chunk.byteLength);
        page.flow.sent(chunk.timestamp, performance.now());
        send(buffer);
        page.measure.encoded++;
      },
      error: (e) => { show(`${TEXTS.noH264} (${e.message})`); },
    });
    page.encodeStarts = new Map();
  }
  config.bitrate = page.bitrate;
  page.encoder.configure(config);
  page.encoderConfig = config;
  send(`start ${config.width} ${config.height} ${config.framerate}`);
  return true;
}

function setBitrate(bps) {
  page.bitrate = bps;
  page.measure.bitrates.push([Date.now(), bps]);
  if (page.measure.bitrates.length > 200) page.measure.bitrates.shift();
  if (page.encoder && page.encoder.state === 'configured' && page.encoderConfig) {
    page.encoderConfig.bitrate = bps;
    page.encoder.configure(page.encoderConfig);
  }
}

async function pump(track) {
  // Frames as the camera makes them; each is encoded only when the computer will take it.
  if (typeof MediaStreamTrackProcessor !== 'undefined') {
    const reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
    for (;;) {
      const { value: frame, done } = await reader.read();
      if (done) return;
      offer(frame);
    }
  }
  const video = $('preview');
  const step = () => {
    if (track.readyState !== 'live') return;
    try { offer(new VideoFrame(video, { timestamp: performance.now() * 1000 })); } catch { /* not ready */ }
    video.requestVideoFrameCallback(step);
  };
  video.requestVideoFrameCallback(step);
}

// With ?measure in the address the page notes when each camera picture reached it, by the number
// its time strip carries (a row of 40 black or white blocks across the top, most significant first),
// so a test can time the whole way to the computer's camera. Off otherwise.
const measuring = new URLSearchParams(location.search).has('measure');
page.measure.captured = [];
async function noteCapture(original) {
  const at = performance.timeOrigin + performance.now();
  const frame = original.clone();
  try {
    const width = frame.codedWidth, size = Math.floor(width / 40);
    if (size < 2 || (frame.format !== 'I420' && frame.format !== 'NV12')) return;
    const rect = { x: 0, y: 0, width: width - (width % 2), height: size - (size % 2) };
    const pixels = new Uint8Array(frame.allocationSize({ rect }));
    const [luma] = await frame.copyTo(pixels, { rect });
    const row = luma.offset + Math.floor(size / 2) * luma.stride;
    let value = 0;
    for (let bit = 0; bit < 40; bit++) value = value * 2 + (pixels[row + bit * size + Math.floor(size / 2)] >= 128 ? 1 : 0);
    page.measure.captured.push([value, at]);
  } catch { /* not readable here */ } finally {
    frame.close();
  }
  if (page.measure.captured.length > 3000) page.measure.captured.splice(0, 1000);
}

function offer(frame) {
  if (measuring) noteCapture(frame);
  const encoder = page.encoder;
  const now = performance.now();
  if (page.state !== 'streaming' || !encoder || encoder.state !== 'configured' ||
      !page.flow.canEncode(encoder.encodeQueueSize, now)) {
    page.measure.dropped++;
    frame.close();
    return;
  }
  const keyFrame = page.needKey;
  page.needKey = false;
  if (keyFrame) page.keyAsked.add(frame.timestamp);
  page.encodeStarts.set(frame.timestamp, now);
  encoder.encode(frame, { keyFrame });
  frame.close();
}

async function prove(challenge) {
  const nonce = crypto.getRandomValues(new Uint8Array(16));
  const pairing = !!page.secret;
  const key = fromHex(pairing ? page.secret : page.token);
  const proof = await hmac(key, [label('tavlo-web page proof'), challenge, nonce]);
  const name = /iPhone|iPad/.test(navigator.userAgent) ? 'iPhone browser'
    : /Android/.test(navigator.userAgent) ? 'Android browser' : 'Phone browser';
  send(`hello ${pairing ? 'pair' : 'token'} ${toHex(nonce)} ${toHex(proof)} ${page.quality} ${name}`);
  return { nonce, key, pairing };
}

async function welcomed(message, proving, challenge) {
  const expected = await hmac(proving.key, [label('tavlo-web computer proof'), challenge, proving.nonce]);
  if (toHex(expected) !== message.proof) {
    move('impostor');
    show(TEXTS.impostor);
    page.socket.close();
    return false;
  }
  if (proving.pairing) {
    const raw = (await hmac(proving.key, [label('tavlo-web token key'), challenge, proving.nonce])).slice(0, 16);
    const aes = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);
    const token = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: fromHex(message.iv),
      additionalData: challenge }, aes, fromHex(message.box)));
    page.token = toHex(token);
    localStorage.setItem(TOKEN_KEY, page.token);
    // From now on the token opens the way; the code's secret is used up.
    page.secret = null;
    history.replaceState(null, '', location.pathname);
  }
  return true;
}

function connect() {
  if (!page.secret && !page.token) { show(TEXTS.unpaired); return; }
  move('open');
  show(TEXTS.connecting);
  const socket = new WebSocket(`wss://${location.host}/ws`);
  socket.binaryType = 'arraybuffer';
  page.socket = socket;
  let challenge = null;
  let proving = null;
  socket.onmessage = async (event) => {
    const message = parseMessage(event.data);
    if (!message) return;
    switch (message.t) {
      case 'challenge':
        move('challenge');
        challenge = fromHex(message.c);
        proving = await prove(challenge);
        break;
      case 'welcome':
        if (!(await welcomed(message, proving, challenge))) return;
        move('welcome');
        page.attempt = 0;
        page.flow.reset();
        page.needKey = true;
        page.bitrate = message.bitrate || page.bitrate;
        if (await configureEncoder()) {
          show('Paired — waiting for your computer');
          holdScreen();
        }
        break;
      case 'refused':
        // The computer has not read its saved phones yet: come again, the token still counts.
        if (message.why === 'starting') { show(TEXTS.starting); break; }
        move('refused');
        show(refusalText(message.why));
        if (message.why === 'token') { localStorage.removeItem(TOKEN_KEY); page.token = null; }
        break;
      case 'key':
        page.needKey = true;
        page.flow.keyRequested();
        break;
      case 'bitrate':
        setBitrate(message.bps);
        break;
      case 'ack':
        page.flow.acknowledged(message.pts, message.window);
        break;
      case 'status':
        show(message.text);
        break;
      case 'stats': {
        const view = statsView(message);
        $('health').textContent = view.name;
        $('health').dataset.level = view.level;
        $('advice').textContent = view.advice;
        $('figures').textContent = view.figures;
        page.lastStats = message;
        break;
      }
    }
  };
  socket.onclose = () => {
    if (page.socket !== socket) return;
    const wasRefused = page.state === 'refused' || page.state === 'stopped';
    if (!wasRefused) move('lost');
    if (page.state === 'waiting') {
      show(TEXTS.reconnecting);
      setTimeout(() => { if (page.state === 'waiting') connect(); }, reconnectDelay(page.attempt++));
    }
  };
}

async function holdScreen() {
  try {
    if ('wakeLock' in navigator && !page.wakeLock) {
      page.wakeLock = await navigator.wakeLock.request('screen');
      page.wakeLock.addEventListener('release', () => { page.wakeLock = null; });
    }
  } catch { /* not offered here */ }
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && page.state === 'streaming') holdScreen();
});

let pumping = null;
async function startCamera() {
  try {
    const track = await openCamera();
    pumping = pump(track);
  } catch {
    show(TEXTS.noCamera);
  }
}

$('toggle').addEventListener('click', () => {
  if (page.state === 'stopped') {
    $('toggle').textContent = 'Stop';
    move('start');
    page.state = 'idle';
    startCamera().then(connect);
  } else {
    $('toggle').textContent = 'Start';
    move('stop');
    page.state = 'stopped';
    send('stop');
    page.socket?.close();
    page.stream?.getTracks().forEach((t) => t.stop());
    page.wakeLock?.release();
    show(TEXTS.stopped);
  }
});

$('camera').addEventListener('click', async () => {
  page.facing = page.facing === 'environment' ? 'user' : 'environment';
  $('camera').textContent = page.facing === 'environment' ? 'Front camera' : 'Back camera';
  page.needKey = true;
  await startCamera();
});

$('quality').value = page.quality;
$('quality').addEventListener('change', async () => {
  page.quality = $('quality').value;
  localStorage.setItem(QUALITY_KEY, page.quality);
  await startCamera();
  // A new quality is a new stream on the computer: reconnect with it.
  page.socket?.close();
});

// A new code opened in the same tab pairs again.
window.addEventListener('hashchange', () => {
  const secret = secretFromFragment(location.hash);
  if (!secret) return;
  page.secret = secret;
  const old = page.socket;
  page.socket = null;
  old?.close();
  page.state = 'idle';
  connect();
});

setInterval(() => { if (page.state === 'streaming') send('alive'); }, 5000);

(async () => {
  if (!(await supported(page.quality))) { show(TEXTS.noH264); $('help').open = true; return; }
  await startCamera();
  connect();
})();
