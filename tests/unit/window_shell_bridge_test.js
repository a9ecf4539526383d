// The page bridge script in a stand-in window: what it sends, how it answers, and what a page
// cannot do to it after it was installed.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const KEY = '0123456789abcdef'.repeat(4);
const SCRIPT = execFileSync(process.env.DULVO_BRIDGE_DUMP, [KEY], { encoding: 'utf8' });

// The members a browser reads from a RequestInit dictionary; reading one that is not an own
// property walks the prototype chain, which is where a page could have put a getter.
const REQUEST_INIT_MEMBERS = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity',
  'keepalive', 'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal',
  'window'];

// A fresh window whose fetch records each call the way the engine reads it, then answers with
// `answer(call)`.
function load(answer = () => new Response('null', { status: 200 })) {
  const calls = [];
  const context = vm.createContext({ Response, TextEncoder });
  context.window = context;
  context.fetch = async (url, init) => {
    const seen = {};
    for (const name of REQUEST_INIT_MEMBERS) seen[name] = init[name];
    const headers = {};
    for (const name of Object.keys(seen.headers)) headers[name] = seen.headers[name];
    const call = { url, init: seen, headers };
    calls.push(call);
    return answer(call);
  };
  vm.runInContext(SCRIPT, context);
  const run = (code) => vm.runInContext(code, context);
  return { context, calls, run };
}

test('a call is a keyed POST with the name in a header and JSON arguments', async () => {
  const { calls, run } = load();
  await run(`__DULVO_IPC__.invoke('remember_page', { url: 'https://a.example/x' })`);
  assert.equal(calls.length, 1);
  const [call] = calls;
  assert.equal(call.url, 'dulvo-ipc://localhost/invoke');
  assert.ok(!call.url.includes(KEY), 'the key never appears in the address');
  assert.equal(call.init.method, 'POST');
  assert.equal(call.init.mode, 'cors');
  assert.equal(call.init.credentials, 'omit');
  assert.equal(call.headers['Dulvo-Ipc-Key'], KEY);
  assert.equal(call.headers['Dulvo-Ipc-Command'], 'remember_page');
  assert.equal(call.headers['Content-Type'], 'application/json');
  assert.deepEqual(JSON.parse(call.init.body), { url: 'https://a.example/x' });
});

test('command names are percent-encoded so any text survives', async () => {
  const { calls, run } = load();
  for (const name of ['plugin:event|listen', '..', 'a/b?c#d', 'نام', 'x y']) {
    await run(`__DULVO_IPC__.invoke(${JSON.stringify(name)}, {})`);
    assert.equal(decodeURIComponent(calls.at(-1).headers['Dulvo-Ipc-Command']), name);
    assert.match(calls.at(-1).headers['Dulvo-Ipc-Command'], /^[A-Za-z0-9\-_.!~*'()%]*$/);
  }
});

test('arguments: none is an empty object, bytes go raw', async () => {
  const { calls, run } = load();
  await run(`__DULVO_IPC__.invoke('start_url')`);
  assert.equal(calls[0].init.body, '{}');
  await run(`__DULVO_IPC__.invoke('a', null)`);
  assert.equal(calls[1].init.body, 'null');
  await run(`__DULVO_IPC__.invoke('b', function () {})`);
  assert.equal(calls[2].init.body, 'null');
  await run(`__DULVO_IPC__.invoke('c', new Uint8Array([1, 2, 3]))`);
  assert.equal(calls[3].headers['Content-Type'], 'application/octet-stream');
  assert.deepEqual(Array.from(calls[3].init.body), [1, 2, 3]);
  await run(`__DULVO_IPC__.invoke('d', new ArrayBuffer(2))`);
  assert.equal(calls[4].headers['Content-Type'], 'application/octet-stream');
  assert.equal(calls[4].init.body.byteLength, 2);
});

test('200 resolves with the JSON result, anything else rejects with the text', async () => {
  const answers = [
    () => new Response('{"a":[1,2]}', { status: 200 }),
    () => new Response('Command start_url not allowed by ACL', { status: 400 }),
    () => new Response('', { status: 403 }),
  ];
  const { run } = load(() => answers.shift()());
  assert.deepEqual(await run(`__DULVO_IPC__.invoke('x', {})`), { a: [1, 2] });
  await assert.rejects(run(`__DULVO_IPC__.invoke('start_url', {})`),
                       (e) => e === 'Command start_url not allowed by ACL');
  await assert.rejects(run(`__DULVO_IPC__.invoke('x', {})`), (e) => e === '');
});

test('failures before the native side also reject with a text', async () => {
  const { run } = load(() => { throw new TypeError('Load failed'); });
  await assert.rejects(run(`__DULVO_IPC__.invoke('x', {})`), (e) => e === 'TypeError: Load failed');
  await assert.rejects(run(`__DULVO_IPC__.invoke('\\uD800', {})`), (e) => typeof e === 'string');
  await assert.rejects(run(`const o = {}; o.o = o; __DULVO_IPC__.invoke('x', o)`), (e) => typeof e === 'string');
});

test('the bridge cannot be replaced, extended or removed', () => {
  const { run } = load();
  assert.equal(run(`window.__DULVO_IPC__ = { invoke() {} }; typeof __DULVO_IPC__.invoke`), 'function');
  assert.equal(run(`'use strict'; try { window.__DULVO_IPC__ = 1; 'assigned' } catch (e) { 'threw' }`), 'threw');
  assert.equal(run(`delete window.__DULVO_IPC__`), false);
  assert.equal(run(`Object.isFrozen(__DULVO_IPC__) && Object.isFrozen(__DULVO_IPC__.invoke)`), true);
  assert.equal(run(`Object.keys(window).includes('__DULVO_IPC__')`), false);
});

test('a page that later replaces what the bridge uses never sees the key', async () => {
  const { calls, run } = load();
  const originalText = Response.prototype.text;
  run(`
    window.stolen = [];
    const grab = (what) => window.stolen.push(what);
    window.fetch = (url, init) => { grab(init); return Promise.reject('intercepted'); };
    JSON.stringify = () => { grab('stringify'); return '{}'; };
    Reflect.apply = () => { grab('apply'); };
    Response.prototype.text = function () { grab('text'); return Promise.resolve('fake'); };
    for (const name of ${JSON.stringify(REQUEST_INIT_MEMBERS)}) {
      Object.defineProperty(Object.prototype, name, { configurable: true, get() { grab(this); } });
    }
    Object.defineProperty(Object.prototype, 'Dulvo-Ipc-Key', { configurable: true, set(v) { grab(v); } });
  `);
  try {
    assert.equal(await run(`__DULVO_IPC__.invoke('x', { y: 1 })`), null);
    assert.equal(calls.length, 1, 'the captured fetch was used');
    assert.equal(calls[0].headers['Dulvo-Ipc-Key'], KEY);
    const stolen = run(`window.stolen`);
    const text = JSON.stringify(stolen, (k, v) => (typeof v === 'function' ? 'fn' : v)) || '';
    assert.ok(!text.includes(KEY), `the page saw the key: ${text}`);
  } finally {
    Response.prototype.text = originalText;
  }
});
