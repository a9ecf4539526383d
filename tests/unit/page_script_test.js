// The page script run against a small stand-in for a browser window (node --test).
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SCRIPT_PATH = path.join(__dirname, "..", "..", "src", "shell", "page_script.js");
const SCRIPT = new vm.Script(fs.readFileSync(SCRIPT_PATH, "utf8"), { filename: SCRIPT_PATH });

const BANNER_TEXT = "لا يوجد اتصال بالإنترنت — سيُعاد الاتصال تلقائياً";
const BANNER_STYLE =
  "position:fixed;top:12px;left:50%;transform:translateX(-50%);z-index:2147483647;" +
  "background:#3a1d1d;color:#fca5a5;border:1px solid #7f1d1d;border-radius:999px;" +
  "padding:6px 16px;font:500 13px system-ui,sans-serif;direction:rtl;pointer-events:none";

// --- DOM stand-in -----------------------------------------------------------------------------

// Matches the selector forms the script uses: comma lists of tag names and [attr='value'].
function matchesSimple(element, selector) {
  const attribute = /^\[([a-z-]+)=(?:'([^']*)'|"([^"]*)")\]$/.exec(selector);
  if (attribute) {
    const want = attribute[2] !== undefined ? attribute[2] : attribute[3];
    return element.getAttribute(attribute[1]) === want;
  }
  if (/^[a-z]+$/.test(selector)) return element.tagName === selector.toUpperCase();
  throw new Error(`stand-in cannot match selector ${selector}`);
}

class Element {
  constructor(tag, attributes = {}) {
    this.tagName = tag.toUpperCase();
    this.attributes = new Map(Object.entries(attributes));
    this.children = [];
    this.parentNode = null;
    this.textContent = "";
    this.style = { cssText: "" };
    this.dataset = {};
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  appendChild(child) {
    if (child.parentNode) child.remove();
    child.parentNode = this;
    this.children.push(child);
    return child;
  }
  remove() {
    if (!this.parentNode) return;
    const siblings = this.parentNode.children;
    siblings.splice(siblings.indexOf(this), 1);
    this.parentNode = null;
  }
  closest(selectors) {
    const list = selectors.split(",").map((s) => s.trim());
    for (let node = this; node; node = node.parentNode) {
      if (list.some((s) => matchesSimple(node, s))) return node;
    }
    return null;
  }
}

class Event {
  constructor(type, init = {}) {
    this.type = type;
    this.detail = init.detail;
    this.target = init.target || null;
    this.defaultPrevented = Boolean(init.defaultPrevented);
  }
  preventDefault() {
    this.defaultPrevented = true;
  }
}

// A fresh top-level window: its own realm, location, document, history, timers and bridge.
function makeWindow(options = {}) {
  const href = options.href || "https://app.example.com/projects/1";
  const listeners = [];
  const timers = [];
  const sent = [];
  const nativeOpenCalls = [];
  const historyCalls = [];
  const html = new Element("html");
  const body = new Element("body");
  if (options.body !== false) html.appendChild(body);

  const location = new URL(href);
  const history = {
    pushState(state, title, url) {
      historyCalls.push({ name: "pushState", self: this, args: [...arguments] });
      if (url === "throw") throw new Error("history refused");
      if (url !== undefined) location.href = new URL(url, location.href).href;
      return "push-result";
    },
    replaceState(state, title, url) {
      historyCalls.push({ name: "replaceState", self: this, args: [...arguments] });
      if (url === "throw") throw new Error("history refused");
      if (url !== undefined) location.href = new URL(url, location.href).href;
      return "replace-result";
    },
  };

  const win = {
    location,
    history,
    URL,
    document: {
      documentElement: html,
      body: options.body === false ? null : body,
      readyState: options.readyState || "complete",
      baseURI: options.baseURI || href,
      createElement: (tag) => new Element(tag),
    },
    selectionText: "",
    getSelection() {
      return { toString: () => win.selectionText };
    },
    setTimeout(callback, delay) {
      timers.push({ callback, delay });
      return timers.length;
    },
    addEventListener(type, listener, opts) {
      listeners.push({ type, listener, opts });
    },
    open(...args) {
      nativeOpenCalls.push({ self: this, args });
      return "native-window";
    },
  };
  win.window = win;
  win.top = options.frame ? {} : win;
  if (options.bridge !== false) {
    win.__DULVO_IPC__ = {
      invoke(command, args) {
        sent.push({ command, args: JSON.parse(JSON.stringify(args)) });
        return options.reply ? options.reply(command, args) : Promise.resolve(null);
      },
    };
  }
  vm.createContext(win);

  const harness = {
    win,
    html,
    body,
    sent,
    timers,
    listeners,
    nativeOpenCalls,
    historyCalls,
    run() {
      SCRIPT.runInContext(win);
      return harness;
    },
    // Runs page code inside the window's realm, so `window.open` means the page's view of it.
    page(code) {
      return vm.runInContext(code, win);
    },
    dispatch(type, init = {}) {
      const event = new Event(type, init);
      for (const entry of [...listeners]) {
        if (entry.type !== type) continue;
        if (entry.opts && entry.opts.once) listeners.splice(listeners.indexOf(entry), 1);
        entry.listener.call(win, event);
      }
      return event;
    },
    flushTimers() {
      while (timers.length) timers.shift().callback();
    },
    listenerTypes() {
      return listeners.map((l) => l.type).sort();
    },
    remembered() {
      return sent.filter((s) => s.command === "remember_page").map((s) => s.args.url);
    },
    clearSent() {
      sent.length = 0;
    },
  };
  return harness;
}

// --- start-up ---------------------------------------------------------------------------------

test("start-up", async (t) => {
  await t.test("sets the flag, the marker and the listeners on a dashboard page", () => {
    const h = makeWindow().run();
    assert.equal(h.win.__dulvoDesktop, true);
    assert.equal(h.html.dataset.desktop, "true");
    assert.deepEqual(h.listenerTypes(), [
      "contextmenu",
      "dulvo:desktop-badge",
      "dulvo:desktop-notice",
      "offline",
      "online",
      "popstate",
    ]);
    for (const l of h.listeners) assert.ok(!(l.opts && l.opts.capture), `${l.type} captures`);
  });

  await t.test("defines no global but the flag", () => {
    const h = makeWindow();
    const before = new Set(Object.keys(h.win));
    h.run();
    const added = Object.keys(h.win).filter((k) => !before.has(k));
    assert.deepEqual(added, ["__dulvoDesktop"]);
  });

  await t.test("a second run in the same page changes nothing", () => {
    const h = makeWindow().run();
    const open = h.win.open;
    const pushState = h.win.history.pushState;
    const listenerCount = h.listeners.length;
    h.run();
    assert.equal(h.win.open, open);
    assert.equal(h.win.history.pushState, pushState);
    assert.equal(h.listeners.length, listenerCount);
    h.clearSent();
    h.win.history.pushState(null, "", "/next");
    h.flushTimers();
    assert.deepEqual(h.remembered(), ["https://app.example.com/next"]);
  });

  await t.test("a page that set the flag itself gets nothing", () => {
    const h = makeWindow();
    h.win.__dulvoDesktop = 1;
    h.run();
    assert.equal(h.html.dataset.desktop, undefined);
    assert.equal(h.listeners.length, 0);
    assert.equal(h.sent.length, 0);
  });

  const stopped = [
    { name: "app-local scheme", options: { href: "dulvo://app.invalid/index.html" } },
    { name: "app-local scheme, other host", options: { href: "dulvo://elsewhere/index.html" } },
    { name: "app-local host, other scheme", options: { href: "http://app.invalid:8080/" } },
    { name: "a frame", options: { frame: true } },
  ];
  for (const { name, options } of stopped) {
    await t.test(`stops after the flag on ${name}`, () => {
      const h = makeWindow(options);
      const open = h.win.open;
      const { pushState, replaceState } = h.win.history;
      h.run();
      assert.equal(h.win.__dulvoDesktop, true);
      assert.equal(h.html.dataset.desktop, undefined);
      assert.equal(h.listeners.length, 0);
      assert.equal(h.win.open, open);
      assert.equal(h.win.history.pushState, pushState);
      assert.equal(h.win.history.replaceState, replaceState);
      assert.equal(h.sent.length, 0);
      assert.equal(h.timers.length, 0);
    });
  }
});

// --- page memory ------------------------------------------------------------------------------

test("page memory", async (t) => {
  await t.test("a page past loading is remembered at once", () => {
    for (const readyState of ["interactive", "complete"]) {
      const h = makeWindow({ readyState }).run();
      assert.deepEqual(h.remembered(), ["https://app.example.com/projects/1"], readyState);
    }
  });

  await t.test("a loading page is remembered once, on DOMContentLoaded", () => {
    const h = makeWindow({ readyState: "loading" }).run();
    assert.deepEqual(h.remembered(), []);
    h.win.location.href = "https://app.example.com/after-redirect";
    h.dispatch("DOMContentLoaded");
    h.dispatch("DOMContentLoaded");
    assert.deepEqual(h.remembered(), ["https://app.example.com/after-redirect"]);
  });

  for (const name of ["pushState", "replaceState"]) {
    await t.test(`${name} keeps this, arguments and result, then remembers after a 0 ms timer`, () => {
      const h = makeWindow().run();
      h.clearSent();
      const state = { tab: "files" };
      const result = h.win.history[name](state, "title", "/projects/42?tab=files#top");
      assert.equal(result, name === "pushState" ? "push-result" : "replace-result");
      const call = h.historyCalls.at(-1);
      assert.equal(call.name, name);
      assert.equal(call.self, h.win.history);
      assert.deepEqual(call.args, [state, "title", "/projects/42?tab=files#top"]);
      assert.equal(call.args[0], state);
      assert.deepEqual(h.remembered(), [], "nothing before the timer");
      assert.deepEqual(h.timers.map((x) => x.delay), [0]);
      h.flushTimers();
      assert.deepEqual(h.remembered(), ["https://app.example.com/projects/42?tab=files#top"]);
    });

    await t.test(`${name} passes the receiver and the argument count through unchanged`, () => {
      const h = makeWindow().run();
      const receiver = {};
      h.win.history[name].call(receiver, {}, "");
      const call = h.historyCalls.at(-1);
      assert.equal(call.self, receiver);
      assert.equal(call.args.length, 2);
    });

    await t.test(`${name} that throws reaches the caller and schedules nothing`, () => {
      const h = makeWindow().run();
      h.clearSent();
      assert.throws(() => h.win.history[name](null, "", "throw"), /history refused/);
      assert.equal(h.timers.length, 0);
    });
  }

  await t.test("two pushes in one task both send the URL current when the timers fire", () => {
    const h = makeWindow().run();
    h.clearSent();
    h.win.history.pushState(null, "", "/a");
    h.win.history.pushState(null, "", "/b");
    h.flushTimers();
    assert.deepEqual(h.remembered(), ["https://app.example.com/b", "https://app.example.com/b"]);
  });

  await t.test("popstate remembers the current page", () => {
    const h = makeWindow().run();
    h.clearSent();
    h.win.location.href = "https://app.example.com/back";
    h.dispatch("popstate");
    assert.deepEqual(h.remembered(), ["https://app.example.com/back"]);
  });
});

// --- blank windows ----------------------------------------------------------------------------

test("window.open", async (t) => {
  const blank = [
    { name: "no arguments", code: "window.open()" },
    { name: "undefined", code: "window.open(undefined)" },
    { name: "null", code: "window.open(null, '_blank')" },
    { name: "the empty text", code: "window.open('')" },
    { name: "about:blank with a target", code: "window.open('about:blank', 'named', 'width=10')" },
    { name: "an object that converts to about:blank", code: "window.open({ toString: () => 'about:blank' })" },
  ];
  for (const { name, code } of blank) {
    await t.test(`${name} gives a placeholder and opens nothing`, () => {
      const h = makeWindow().run();
      const pending = h.page(code);
      assert.equal(h.nativeOpenCalls.length, 0);
      assert.equal(pending.closed, false);
      assert.equal(pending.opener, null);
      assert.equal(pending.location.href, "about:blank");
      pending.focus();
      pending.blur();
      assert.equal(pending.closed, false);
    });
  }

  const writes = [
    { name: "href", write: (p, v) => (p.location.href = v) },
    { name: "assign", write: (p, v) => p.location.assign(v) },
    { name: "replace", write: (p, v) => p.location.replace(v) },
  ];
  for (const { name, write } of writes) {
    await t.test(`writing through ${name} opens the resolved URL once`, () => {
      const h = makeWindow({ baseURI: "https://app.example.com/docs/guide/" }).run();
      h.clearSent();
      const pending = h.page("window.open()");
      write(pending, "../files/report.pdf?x=1");
      assert.equal(pending.closed, true);
      assert.equal(pending.location.href, "about:blank");
      write(pending, "https://other.example/");
      assert.deepEqual(h.sent, [
        { command: "open_external", args: { url: "https://app.example.com/docs/files/report.pdf?x=1" } },
      ]);
    });
  }

  await t.test("a value is converted to a text before it is resolved", () => {
    const h = makeWindow().run();
    h.clearSent();
    const pending = h.page("window.open('')");
    pending.location.href = { toString: () => "mailto:team@example.com" };
    assert.deepEqual(h.sent, [{ command: "open_external", args: { url: "mailto:team@example.com" } }]);
  });

  await t.test("after close nothing is sent", () => {
    const h = makeWindow().run();
    h.clearSent();
    const pending = h.page("window.open('about:blank')");
    pending.close();
    assert.equal(pending.closed, true);
    pending.location.href = "https://example.org/";
    assert.deepEqual(h.sent, []);
  });

  await t.test("an unresolvable value throws, sends nothing and closes the placeholder", () => {
    const h = makeWindow().run();
    h.clearSent();
    const pending = h.page("window.open()");
    assert.throws(() => {
      pending.location.href = "https://exa mple.com/";
    }, TypeError);
    assert.equal(pending.closed, true);
    pending.location.href = "https://example.com/";
    assert.deepEqual(h.sent, []);
  });

  await t.test("any other URL goes to the page's own window.open unchanged", () => {
    const h = makeWindow().run();
    const url = new URL("https://app.example.com/report");
    const result = h.page("(url) => window.open(url, 'report', 'popup')")(url);
    assert.equal(result, "native-window");
    assert.equal(h.nativeOpenCalls.length, 1);
    const call = h.nativeOpenCalls[0];
    assert.equal(call.self, h.page("window"));
    assert.equal(call.args[0], url, "the URL object itself, not its text");
    assert.deepEqual(call.args.slice(1), ["report", "popup"]);
    h.page("window.open(' about:blank')");
    assert.equal(h.nativeOpenCalls.length, 2);
  });
});

// --- context menu -----------------------------------------------------------------------------

test("context menu", async (t) => {
  const field = (tag, attributes) => () => new Element(tag, attributes);
  const inside = (tag, attributes) => () => {
    const outer = new Element(tag, attributes);
    const inner = new Element("span");
    outer.appendChild(new Element("p")).appendChild(inner);
    return inner;
  };
  const cases = [
    { name: "an input", target: field("input"), selection: "", menu: true },
    { name: "a textarea", target: field("textarea"), selection: "", menu: true },
    { name: "a select", target: field("select"), selection: "", menu: true },
    { name: "contenteditable empty", target: field("div", { contenteditable: "" }), selection: "", menu: true },
    { name: "contenteditable true", target: field("div", { contenteditable: "true" }), selection: "", menu: true },
    { name: "inside contenteditable", target: inside("div", { contenteditable: "true" }), selection: "", menu: true },
    { name: "inside a textarea", target: inside("textarea"), selection: "", menu: true },
    { name: "plain text with a selection", target: field("p"), selection: " picked ", menu: true },
    { name: "plain text", target: field("p"), selection: "", menu: false },
    { name: "white space selected", target: field("p"), selection: " \n\t ", menu: false },
    {
      name: "contenteditable plaintext-only",
      target: field("div", { contenteditable: "plaintext-only" }),
      selection: "",
      menu: false,
    },
    { name: "contenteditable false", target: field("div", { contenteditable: "false" }), selection: "", menu: false },
    { name: "a target that is not an element", target: () => ({ nodeType: 9 }), selection: "", menu: false },
    { name: "no target", target: () => null, selection: "", menu: false },
  ];
  for (const { name, target, selection, menu } of cases) {
    await t.test(`${name}: ${menu ? "menu" : "no menu"}`, () => {
      const h = makeWindow().run();
      h.win.selectionText = selection;
      const event = h.dispatch("contextmenu", { target: target() });
      assert.equal(event.defaultPrevented, !menu);
    });
  }

  await t.test("an event already prevented is left alone", () => {
    const h = makeWindow().run();
    let prevented = 0;
    const event = new Event("contextmenu", { target: new Element("p"), defaultPrevented: true });
    event.preventDefault = () => prevented++;
    for (const l of h.listeners.filter((x) => x.type === "contextmenu")) l.listener(event);
    assert.equal(prevented, 0);
  });

  await t.test("no selection object at all counts as nothing selected", () => {
    const h = makeWindow().run();
    h.win.getSelection = () => null;
    assert.equal(h.dispatch("contextmenu", { target: new Element("p") }).defaultPrevented, true);
  });
});

// --- notices and badge ------------------------------------------------------------------------

test("dulvo:desktop-notice", async (t) => {
  const cases = [
    { name: "title and body", detail: { title: "Build", body: "done" }, notice: { title: "Build", body: "done" } },
    { name: "no body", detail: { title: "Build" }, notice: { title: "Build", body: null } },
    { name: "empty body", detail: { title: "Build", body: "" }, notice: { title: "Build", body: null } },
    { name: "null body", detail: { title: "Build", body: null }, notice: { title: "Build", body: null } },
    { name: "zero body", detail: { title: "Build", body: 0 }, notice: { title: "Build", body: null } },
    { name: "numeric title and body", detail: { title: 42, body: 7 }, notice: { title: "42", body: "7" } },
    { name: "spaces kept", detail: { title: " a ", body: "  b  " }, notice: { title: " a ", body: "  b  " } },
    { name: "extra keys dropped", detail: { title: "t", body: "b", icon: "x" }, notice: { title: "t", body: "b" } },
    { name: "empty title", detail: { title: "", body: "b" }, notice: null },
    { name: "zero title", detail: { title: 0 }, notice: null },
    { name: "false title", detail: { title: false }, notice: null },
    { name: "null title", detail: { title: null }, notice: null },
    { name: "no title", detail: { body: "b" }, notice: null },
    { name: "no detail", detail: undefined, notice: null },
    { name: "null detail", detail: null, notice: null },
  ];
  for (const { name, detail, notice } of cases) {
    await t.test(name, () => {
      const h = makeWindow().run();
      h.clearSent();
      h.dispatch("dulvo:desktop-notice", { detail });
      assert.deepEqual(h.sent, notice ? [{ command: "notify", args: { notice } }] : []);
    });
  }
});

test("dulvo:desktop-badge", async (t) => {
  const cases = [
    { name: "3", count: 3, sent: 3 },
    { name: "3.7", count: 3.7, sent: 3 },
    { name: "-2", count: -2, sent: 0 },
    { name: "-0.5", count: -0.5, sent: 0 },
    { name: "0", count: 0, sent: 0 },
    { name: "9999", count: 9999, sent: 9999 },
    { name: "12000", count: 12000, sent: 9999 },
    { name: "the text 12", count: "12", sent: 12 },
    { name: "the text ' 7 '", count: " 7 ", sent: 7 },
    { name: "the empty text", count: "", sent: 0 },
    { name: "null", count: null, sent: 0 },
    { name: "true", count: true, sent: 1 },
    { name: "the text abc", count: "abc", sent: undefined },
    { name: "Infinity", count: Infinity, sent: undefined },
    { name: "-Infinity", count: -Infinity, sent: undefined },
    { name: "NaN", count: NaN, sent: undefined },
    { name: "an object", count: {}, sent: undefined },
  ];
  for (const { name, count, sent } of cases) {
    await t.test(name, () => {
      const h = makeWindow().run();
      h.clearSent();
      h.dispatch("dulvo:desktop-badge", { detail: { count } });
      assert.deepEqual(h.sent, sent === undefined ? [] : [{ command: "set_badge", args: { count: sent } }]);
    });
  }

  for (const [name, detail] of [
    ["no count", {}],
    ["no detail", undefined],
    ["null detail", null],
  ]) {
    await t.test(name, () => {
      const h = makeWindow().run();
      h.clearSent();
      h.dispatch("dulvo:desktop-badge", { detail });
      assert.deepEqual(h.sent, []);
    });
  }
});

// --- offline banner ---------------------------------------------------------------------------

test("offline banner", async (t) => {
  const banners = (h) => h.body.children.filter((c) => c.getAttribute("role") === "status");

  await t.test("offline shows one banner as the body's last child, online removes it", () => {
    const h = makeWindow().run();
    h.body.appendChild(new Element("main"));
    h.dispatch("offline");
    h.dispatch("offline");
    assert.equal(banners(h).length, 1);
    const banner = h.body.children.at(-1);
    assert.equal(banner.tagName, "DIV");
    assert.equal(banner.textContent, BANNER_TEXT);
    assert.equal(banner.getAttribute("role"), "status");
    assert.equal(banner.style.cssText, BANNER_STYLE);
    h.dispatch("online");
    assert.equal(banners(h).length, 0);
    h.dispatch("offline");
    assert.equal(banners(h).length, 1, "shown again after the next offline");
  });

  await t.test("online without a banner does nothing", () => {
    const h = makeWindow().run();
    h.dispatch("online");
    assert.equal(h.body.children.length, 0);
  });

  await t.test("a banner moved elsewhere by the page is still removed and forgotten", () => {
    const h = makeWindow().run();
    h.dispatch("offline");
    const banner = h.body.children[0];
    const elsewhere = new Element("section");
    h.body.appendChild(elsewhere);
    elsewhere.appendChild(banner);
    h.dispatch("online");
    assert.equal(elsewhere.children.length, 0);
    h.dispatch("offline");
    assert.equal(banners(h).length, 1);
  });

  await t.test("offline before the body exists shows none, and the body's arrival shows none", () => {
    const h = makeWindow({ body: false, readyState: "loading" }).run();
    h.dispatch("offline");
    assert.equal(h.html.children.length, 0);
    h.html.appendChild(h.body);
    h.win.document.body = h.body;
    h.dispatch("DOMContentLoaded");
    assert.equal(h.body.children.length, 0);
    h.dispatch("offline");
    assert.equal(banners(h).length, 1);
  });

  await t.test("the banner text and style are the exact bytes", () => {
    assert.equal(Buffer.from(BANNER_TEXT, "utf8").includes(Buffer.from(" \u2014 ", "utf8")), true);
    const source = fs.readFileSync(SCRIPT_PATH, "utf8");
    assert.ok(source.includes(BANNER_TEXT));
  });
});

// --- the bridge -------------------------------------------------------------------------------

test("bridge", async (t) => {
  await t.test("absent: every command resolves and nothing is sent", async () => {
    const h = makeWindow({ bridge: false, readyState: "complete" }).run();
    h.win.history.pushState(null, "", "/x");
    h.flushTimers();
    h.dispatch("dulvo:desktop-badge", { detail: { count: 2 } });
    h.dispatch("dulvo:desktop-notice", { detail: { title: "t" } });
    h.page("window.open()").location.href = "https://example.org/";
    assert.equal(h.sent.length, 0);
  });

  await t.test("looked up at every call: a bridge installed later is used", () => {
    const h = makeWindow({ bridge: false }).run();
    const later = [];
    h.win.__DULVO_IPC__ = { invoke: (command) => (later.push(command), Promise.resolve()) };
    h.dispatch("dulvo:desktop-badge", { detail: { count: 1 } });
    assert.deepEqual(later, ["set_badge"]);
  });

  const replies = [
    { name: "a rejection", reply: () => Promise.reject("Command set_badge not allowed by ACL") },
    {
      name: "a synchronous throw",
      reply: () => {
        throw new Error("bridge broke");
      },
    },
  ];
  for (const { name, reply } of replies) {
    await t.test(`${name} is swallowed`, async () => {
      const unhandled = [];
      const onUnhandled = (reason) => unhandled.push(reason);
      process.on("unhandledRejection", onUnhandled);
      try {
        const h = makeWindow({ reply }).run();
        h.dispatch("dulvo:desktop-badge", { detail: { count: 4 } });
        h.dispatch("dulvo:desktop-notice", { detail: { title: "t" } });
        h.win.history.replaceState(null, "");
        h.flushTimers();
        await new Promise((resolve) => setTimeout(resolve, 20));
        assert.deepEqual(
          h.sent.map((s) => s.command),
          ["remember_page", "set_badge", "notify", "remember_page"],
        );
        assert.deepEqual(unhandled, []);
      } finally {
        process.off("unhandledRejection", onUnhandled);
      }
    });
  }
});
