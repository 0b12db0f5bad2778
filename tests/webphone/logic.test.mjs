// The web phone page's pure logic, run with node's own test runner.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  FlowWindow, TEXTS, frameTrailer, fromHex, nextState, parseMessage, reconnectDelay, refusalText,
  secretFromFragment, statsView, toHex,
} from '../../phone/web/logic.js';

test('the secret is exactly 32 lowercase hexadecimal digits in the fragment', () => {
  const secret = '0123456789abcdef0123456789abcdef';
  assert.equal(secretFromFragment('#' + secret), secret);
  assert.equal(secretFromFragment(secret), secret);
  for (const bad of ['', '#', '#' + secret.toUpperCase(), '#' + secret + '0', '#' + secret.slice(1), '#' + secret + '&x=1', null]) {
    assert.equal(secretFromFragment(bad), null, String(bad));
  }
});

test('hex round-trips and refuses what is not hex', () => {
  assert.equal(toHex(new Uint8Array([0, 15, 255])), '000fff');
  assert.deepEqual(fromHex('000fff'), new Uint8Array([0, 15, 255]));
  for (const bad of ['0', 'zz', '0G', 'ABCD', 12]) assert.equal(fromHex(bad), null, String(bad));
});

test('only the computer messages we know, in their expected form, are taken', () => {
  const c = 'ab'.repeat(32);
  const cases = [
    [`{"t":"challenge","c":"${c}"}`, true],
    ['{"t":"challenge","c":"abcd"}', false],
    [`{"t":"welcome","proof":"${c}","bitrate":4000000}`, true],
    [`{"t":"welcome","proof":"${c}","iv":"${'00'.repeat(12)}","box":"${'11'.repeat(32)}"}`, true],
    [`{"t":"welcome","proof":"${c}","iv":"00","box":"${'11'.repeat(32)}"}`, false],
    ['{"t":"refused","why":"busy"}', true],
    ['{"t":"key"}', true],
    ['{"t":"bitrate","bps":800000}', true],
    ['{"t":"bitrate","bps":-1}', false],
    ['{"t":"bitrate","bps":"800000"}', false],
    ['{"t":"ack","pts":33333,"window":2}', true],
    ['{"t":"ack","pts":33333,"window":0}', false],
    ['{"t":"ack","window":2}', false],
    ['{"t":"ack","pts":"33333","window":2}', false],
    ['{"t":"ack","pts":null,"window":2}', false],
    ['{"t":"ack","pts":1e999,"window":2}', false],
    ['{"t":"status","text":"Sending video to computer"}', true],
    ['{"t":"stats","connected":true,"health":1,"mbps":3.2,"fps":29.9,"bitrate":4000000,"advice":"Connection is healthy"}', true],
    ['{"t":"stats","health":"1","mbps":3.2,"fps":29.9,"advice":""}', false],
    ['{"t":"stats","health":1,"mbps":3.2,"advice":""}', false],
    ['{"t":"stats","health":1,"mbps":3.2,"fps":"29.9","advice":""}', false],
    ['{"t":"stats","health":1,"mbps":3.2,"fps":null,"advice":""}', false],
    ['{"t":"stats","health":1,"mbps":3.2,"fps":1e999,"advice":""}', false],
    ['{"t":"stats","health":1,"fps":29.9,"advice":""}', false],
    ['{"t":"stats","health":1,"mbps":"3.2","fps":29.9,"advice":""}', false],
    ['{"t":"stats","health":1,"mbps":3.2,"fps":29.9}', false],
    ['{"t":"toString"}', false],
    ['{"t":"__proto__"}', false],
    ['[1,2]', false],
    ['null', false],
    ['not json', false],
  ];
  for (const [text, taken] of cases) assert.equal(parseMessage(text) !== null, taken, text);
});

test('the trailer carries pts, key flag and quarter turns', () => {
  const trailer = frameTrailer(0x0102030405, true, 3);
  assert.deepEqual(Array.from(trailer), [0, 0, 0, 1, 2, 3, 4, 5, 1, 3, 0, 0]);
  assert.deepEqual(Array.from(frameTrailer(-1, false, 0)).slice(0, 9), [255, 255, 255, 255, 255, 255, 255, 255, 0]);
  // Turns are counted modulo a full turn, whichever way the phone went round.
  for (const [turns, byte] of [[0, 0], [1, 1], [3, 3], [4, 0], [5, 1], [7, 3], [-1, 3], [-2, 2]]) {
    assert.equal(frameTrailer(0, false, turns)[9], byte, `${turns} quarter turns`);
  }
});

test('the window lets through only what the computer will take', () => {
  const flow = new FlowWindow(1000);
  assert.equal(flow.canEncode(0, 0), true, 'one frame at first');
  assert.equal(flow.canEncode(1, 0), false, 'one already in the encoder');
  flow.sent(100, 0);
  assert.equal(flow.canEncode(0, 10), false);
  flow.acknowledged(100, 2);
  assert.equal(flow.canEncode(0, 20), true);
  flow.sent(200, 20);
  assert.equal(flow.canEncode(0, 30), true, 'two may be in flight after the first receipt');
  flow.sent(300, 30);
  assert.equal(flow.canEncode(0, 40), false);
  // A receipt for a later frame means the earlier one was dropped on the way.
  flow.acknowledged(300, 2);
  assert.equal(flow.pending.size, 0);
  // Frames the server dropped without a receipt free their place after a while, or at a key request.
  flow.sent(400, 50);
  flow.sent(500, 60);
  assert.equal(flow.canEncode(0, 1000), false);
  assert.equal(flow.canEncode(0, 1055), true);
  flow.sent(600, 1100);
  flow.sent(700, 1100);
  flow.keyRequested();
  assert.equal(flow.canEncode(0, 1101), true);
  flow.reset();
  assert.equal(flow.window, 1);
});

test('the window follows each receipt, down as well as up', () => {
  const flow = new FlowWindow(1000);
  flow.acknowledged(0, 3);
  flow.sent(100, 0);
  flow.sent(200, 0);
  assert.equal(flow.canEncode(0, 0), true, 'two of three in flight');
  flow.acknowledged(100, 1);
  assert.equal(flow.window, 1);
  assert.equal(flow.canEncode(0, 0), false, 'one in flight fills a window of one');
  flow.acknowledged(200, 1);
  assert.equal(flow.canEncode(0, 0), true);
  assert.equal(flow.canEncode(1, 0), false, 'one in the encoder fills it too');
});

test('a frame without a receipt keeps its place for exactly its age limit', () => {
  for (const [now, free] of [[5000, false], [5999, false], [6000, false], [6001, true]]) {
    const flow = new FlowWindow(1000);
    flow.sent(100, 5000);
    assert.equal(flow.canEncode(0, now), free, `${now - 5000} ms after sending`);
  }
});

test('reconnection comes quickly, then every 2 s', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 10].map(reconnectDelay), [250, 500, 1000, 2000, 2000, 2000]);
});

test('each refusal has its own text', () => {
  assert.equal(refusalText('expired'), TEXTS.expired);
  assert.equal(refusalText('token'), TEXTS.token);
  assert.equal(refusalText('busy'), TEXTS.busy);
  assert.equal(refusalText('secret'), TEXTS.secret);
  assert.equal(refusalText('starting'), TEXTS.starting);
  assert.equal(refusalText('anything else'), TEXTS.secret);
});

test('the stats show the health level, its advice and the figures', () => {
  assert.deepEqual(statsView({ health: 2, advice: 'Video is delayed.', mbps: 3.25, fps: 29.6 }),
    { level: 2, name: 'Degraded', advice: 'Video is delayed.', figures: '3.3 Mbit/s · 30 fps' });
  assert.equal(statsView({ health: 9, advice: '', mbps: 0, fps: 0 }).name, 'Waiting');
});

test('the page moves between its states only on the events that apply', () => {
  const walk = (events) => events.reduce(nextState, 'idle');
  assert.equal(walk(['open', 'challenge', 'welcome']), 'streaming');
  assert.equal(walk(['open', 'challenge', 'welcome', 'lost']), 'waiting');
  assert.equal(walk(['open', 'challenge', 'welcome', 'lost', 'open', 'challenge', 'welcome']), 'streaming');
  assert.equal(walk(['open', 'challenge', 'refused', 'open']), 'refused', 'a refusal is final');
  assert.equal(walk(['open', 'challenge', 'impostor']), 'refused');
  assert.equal(walk(['welcome']), 'idle', 'no welcome without a challenge');
  assert.equal(walk(['open', 'challenge', 'welcome', 'stop', 'lost']), 'stopped');
  assert.equal(walk(['open', 'challenge', 'welcome', 'stop', 'start']), 'connecting');
  // Stop while waiting to reconnect: the pending attempt's open must not bring the stream back.
  assert.equal(walk(['open', 'challenge', 'welcome', 'lost', 'stop']), 'stopped');
  assert.equal(walk(['open', 'lost', 'stop', 'open']), 'stopped');
  assert.equal(walk(['open', 'lost', 'stop', 'start']), 'connecting');
});
