// The web phone's pure logic: message parsing, the frames-in-flight window, reconnection delays and
// the texts for each outcome. No page or browser objects here, so node's test runner can load it.

export const QUALITIES = {
  '720p30': { width: 1280, height: 720, fps: 30, codec: 'avc1.42e01f' },
  '1080p30': { width: 1920, height: 1080, fps: 30, codec: 'avc1.42e028' },
  '720p60': { width: 1280, height: 720, fps: 60, codec: 'avc1.42e020' },
};

export const TRAILER_SIZE = 12;

export function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function fromHex(text) {
  if (typeof text !== 'string' || text.length % 2 !== 0 || !/^[0-9a-f]*$/.test(text)) return null;
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.substr(i * 2, 2), 16);
  return out;
}

// The code's secret from the link's fragment: 32 lowercase hexadecimal digits, nothing else.
export function secretFromFragment(hash) {
  const text = (hash || '').replace(/^#/, '');
  return /^[0-9a-f]{32}$/.test(text) ? text : null;
}

const KINDS = {
  challenge: (m) => typeof m.c === 'string' && fromHex(m.c)?.length === 32,
  welcome: (m) => typeof m.proof === 'string' && fromHex(m.proof)?.length === 32 &&
    (m.box === undefined || (fromHex(m.iv)?.length === 12 && fromHex(m.box)?.length === 32)),
  refused: (m) => typeof m.why === 'string',
  key: () => true,
  bitrate: (m) => Number.isInteger(m.bps) && m.bps > 0,
  ack: (m) => Number.isFinite(m.pts) && Number.isInteger(m.window) && m.window > 0,
  status: (m) => typeof m.text === 'string',
  stats: (m) => Number.isInteger(m.health) && typeof m.advice === 'string' &&
    Number.isFinite(m.mbps) && Number.isFinite(m.fps),
};

// A message from the computer, or null when it is not one we know in a form we expect.
export function parseMessage(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!message || typeof message !== 'object' || !Object.hasOwn(KINDS, message.t)) return null;
  return KINDS[message.t](message) ? message : null;
}

// The 12 bytes after each access unit: pts in microseconds (8, big-endian), key flag, quarter turns, 0, 0.
export function frameTrailer(pts, key, quarterTurns) {
  const trailer = new Uint8Array(TRAILER_SIZE);
  new DataView(trailer.buffer).setBigInt64(0, BigInt(Math.round(pts)));
  trailer[8] = key ? 1 : 0;
  trailer[9] = quarterTurns & 3;
  return trailer;
}

// How many frames the computer lets us have on the way, and which are. The computer's stream server
// opens the window with each receipt; frames it drops never get one, so an entry also ends when the
// server asks for a key frame (it has emptied its queue) or after `maxAgeMs`.
export class FlowWindow {
  constructor(maxAgeMs = 1000) {
    this.window = 1;
    this.maxAgeMs = maxAgeMs;
    this.pending = new Map(); // pts -> sent at (ms)
  }
  expire(now) {
    for (const [pts, at] of this.pending) if (now - at > this.maxAgeMs) this.pending.delete(pts);
  }
  // Whether one more frame may be encoded while `encoding` are still in the encoder.
  canEncode(encoding, now) {
    this.expire(now);
    return this.pending.size + encoding < this.window;
  }
  sent(pts, now) {
    this.pending.set(pts, now);
  }
  acknowledged(pts, window) {
    this.window = window;
    // Receipts come in order: anything older was dropped on the way.
    for (const key of this.pending.keys()) if (key <= pts) this.pending.delete(key);
  }
  keyRequested() {
    this.pending.clear();
  }
  reset() {
    this.window = 1;
    this.pending.clear();
  }
}

// Wait before the next reconnection attempt: quick at first, so a restarted computer is back within
// seconds, then every 2 s.
export function reconnectDelay(attempt) {
  return Math.min(250 * 2 ** attempt, 2000);
}

export const TEXTS = {
  secret: 'This code was not accepted. Scan the code on your computer again.',
  expired: 'This code has expired. Scan the new code on your computer.',
  token: 'Your computer no longer knows this browser. Scan the code on your computer to pair again.',
  starting: 'Your computer is starting — connecting again…',
  busy: 'Too many browsers are connected to this computer. Close one and try again.',
  unpaired: 'Open Tavlo on your computer and scan the code under "Use the phone\'s browser".',
  impostor: 'The computer could not prove it is yours. Stop: someone else may be answering.',
  noH264: 'This browser cannot encode H.264 video. Use Chrome, Edge or Samsung Internet on Android, or Safari on iPhone or iPad (iOS 16.4 or later).',
  noCamera: 'The camera could not be opened. Allow camera access for this page, then reload.',
  reconnecting: 'Connection lost — reconnecting…',
  connecting: 'Connecting to your computer…',
  stopped: 'Stopped. Tap Start to stream again.',
};

export function refusalText(why) {
  return TEXTS[why] || TEXTS.secret;
}

export const HEALTH_NAMES = ['Waiting', 'Healthy', 'Degraded', 'Bad'];

// What the page shows from one stats message.
export function statsView(stats) {
  return {
    level: stats.health,
    name: HEALTH_NAMES[stats.health] || HEALTH_NAMES[0],
    advice: stats.advice,
    figures: `${stats.mbps.toFixed(1)} Mbit/s · ${Math.round(stats.fps)} fps`,
  };
}

// The page's states and the events that move it; anything else leaves the state as it is.
const MOVES = {
  idle: { open: 'connecting' },
  connecting: { challenge: 'proving', lost: 'waiting', refused: 'refused' },
  proving: { welcome: 'streaming', refused: 'refused', impostor: 'refused', lost: 'waiting' },
  streaming: { lost: 'waiting', stop: 'stopped' },
  waiting: { open: 'connecting', stop: 'stopped' },
  stopped: { start: 'connecting' },
  refused: {},
};

export function nextState(state, event) {
  return MOVES[state]?.[event] ?? state;
}
