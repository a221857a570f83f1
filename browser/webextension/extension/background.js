// Reports each download the browser starts to zephlow3-browser-host and does what it answers;
// the decisions, the context menu's titles and the hand-over to Zephlow are the host's.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.quarnel.zephlow";
const WEB_LINKS = ["http://*/*", "https://*/*", "ftp://*/*"];
const REQUEST_KEPT_MS = 60000;
const REQUEST_WAIT_MS = 5000;

let port = null;
let nextMenuId = 0;
const waiting = new Map();  // download id -> the function taking the host's action

function connect() {
  port = api.runtime.connectNative(HOST);
  port.onMessage.addListener(onHostMessage);
  port.onDisconnect.addListener(() => {
    port = null;
    for (const done of waiting.values()) done("keep");
    waiting.clear();
  });
  port.postMessage({type: "menu"});
}

function send(message) {
  if (!port) connect();
  port.postMessage(message);
}

function onHostMessage(message) {
  if (message.type === "menu") {
    buildMenu(message.items);
  } else if (message.type === "answer" || message.type === "error") {
    const done = waiting.get(message.id);
    waiting.delete(message.id);
    if (message.type === "error") console.warn("Zephlow:", message.message);
    if (done) done(message.type === "answer" ? message.action : "keep");
  }
}

function buildMenu(items) {
  api.contextMenus.removeAll(() => {
    for (const item of items) {
      const entry = {contexts: ["link"]};
      if (item.kind === "separator") {
        entry.id = "separator-" + nextMenuId++;
        entry.type = "separator";
      } else {
        entry.id = item.kind;
        entry.title = item.title;
        if (item.kind === "download") entry.targetUrlPatterns = WEB_LINKS;
      }
      api.contextMenus.create(entry);
    }
  });
}

// {url: [{name, value}]} for each distinct URL.
async function cookiesFor(urls) {
  const table = {};
  for (const url of new Set(urls.filter(Boolean))) {
    try {
      const cookies = await api.cookies.getAll({url});
      table[url] = cookies.map(({name, value}) => ({name, value}));
    } catch (error) {
      table[url] = [];
    }
  }
  return table;
}

// A form's body as it went out: the fields form-encoded again, or the raw bytes as text; none
// when the browser gave only part of it.
function bodyText(requestBody) {
  if (!requestBody || requestBody.error) return undefined;
  if (requestBody.formData) {
    const fields = new URLSearchParams();
    for (const [name, values] of Object.entries(requestBody.formData)) {
      for (const value of values) fields.append(name, value);
    }
    return fields.toString();
  }
  if (requestBody.raw && requestBody.raw.every((part) => part.bytes && !part.truncated)) {
    const decoder = new TextDecoder();
    return requestBody.raw.map((part) => decoder.decode(part.bytes, {stream: true})).join("") +
        decoder.decode();
  }
  return undefined;
}

// The page requests a download can come from, by URL, until a download takes them. Firefox may
// report the download before its request, so a download waits a moment for a request not yet
// seen. A POST is known only once its headers say how its body was encoded.
const recentRequests = new Map();  // URL -> {method, body, bodyType, at}
const requestWaiters = new Map();  // URL -> [functions taking the request]
const postsAwaitingHeaders = new Map();  // request id -> {url, request}

function publish(url, request) {
  const waiters = requestWaiters.get(url);
  if (waiters) {
    requestWaiters.delete(url);
    waiters.forEach((take) => take(request));
  } else {
    remember(url, request);
  }
}

const PAGE_REQUESTS = {urls: ["<all_urls>"], types: ["main_frame", "sub_frame", "other"]};

api.webRequest.onBeforeRequest.addListener((details) => {
  const request = {method: details.method, at: Date.now()};
  if (details.method !== "POST") {
    publish(details.url, request);
    return;
  }
  request.body = bodyText(details.requestBody);
  postsAwaitingHeaders.set(details.requestId, {url: details.url, request});
  for (const [id, waiting] of postsAwaitingHeaders) {
    if (request.at - waiting.request.at <= REQUEST_KEPT_MS) break;
    postsAwaitingHeaders.delete(id);
  }
}, PAGE_REQUESTS, ["requestBody"]);

// A multipart form may hold files, of which the browser gives only their names: its body is not
// rebuilt, and the host leaves it to the browser.
api.webRequest.onBeforeSendHeaders.addListener((details) => {
  const waiting = postsAwaitingHeaders.get(details.requestId);
  if (!waiting) return;
  postsAwaitingHeaders.delete(details.requestId);
  const header = (details.requestHeaders || []).find(
      ({name}) => name.toLowerCase() === "content-type");
  const type = header && header.value ? header.value.split(";")[0].trim().toLowerCase() : "";
  if (type) waiting.request.bodyType = type;
  if (type === "multipart/form-data") delete waiting.request.body;
  publish(waiting.url, waiting.request);
}, PAGE_REQUESTS, ["requestHeaders"]);

// Oldest first, so that the stale ones go from the front as new ones come.
function remember(url, request) {
  recentRequests.delete(url);
  recentRequests.set(url, request);
  for (const [seen, old] of recentRequests) {
    if (request.at - old.at <= REQUEST_KEPT_MS) break;
    recentRequests.delete(seen);
  }
}

function takeRequest(url) {
  const request = recentRequests.get(url);
  recentRequests.delete(url);
  return request && Date.now() - request.at <= REQUEST_KEPT_MS ? request : undefined;
}

// The request the download came from; none when the browser made none we could see.
function requestFor(item) {
  const request = takeRequest(item.url) || (item.finalUrl && takeRequest(item.finalUrl));
  if (request || !/^https?:/i.test(item.url)) return Promise.resolve(request);
  return new Promise((resolve) => {
    const take = (seen) => {
      clearTimeout(timer);
      resolve(seen);
    };
    const timer = setTimeout(() => {
      const waiters = requestWaiters.get(item.url) || [];
      const left = waiters.filter((waiter) => waiter !== take);
      if (left.length) requestWaiters.set(item.url, left);
      else requestWaiters.delete(item.url);
      resolve(undefined);
    }, REQUEST_WAIT_MS);
    requestWaiters.set(item.url, (requestWaiters.get(item.url) || []).concat([take]));
  });
}

async function decide(item) {
  const request = await requestFor(item);
  // Unseen, it may have been a form, which would be fetched again as a plain GET: the browser
  // keeps it. A form seen without its body goes to the host, which keeps it too. (A body too
  // large to pass between Firefox's processes comes as no fields at all.)
  if (!request && /^https?:/i.test(item.url)) {
    console.warn("Zephlow: no request seen for", item.url, "- the browser keeps it");
    return "keep";
  }
  const report = {
    type: "download",
    id: item.id,
    url: item.url,
    mime: item.mime || "",
    referrer: item.referrer || "",
    method: request ? request.method : "GET",
    cookies: await cookiesFor([item.url, item.referrer]),
  };
  if (request && request.body !== undefined) report.body = request.body;
  if (request && request.bodyType) report.bodyType = request.bodyType;
  return new Promise((done) => {
    waiting.set(item.id, done);
    try {
      send(report);
    } catch (error) {
      waiting.delete(item.id);
      done("keep");
    }
  });
}

// Cancelled, its file gone and out of the browser's list.
async function takeAway(id) {
  await api.downloads.cancel(id).catch(() => {});
  const [item] = await api.downloads.search({id});
  if (item && item.state === "complete" && item.exists) {
    await api.downloads.removeFile(id).catch(() => {});
  }
  await api.downloads.erase({id});
}

if (api.downloads.onDeterminingFilename) {
  // Holds the download before it is written anywhere.
  api.downloads.onDeterminingFilename.addListener((item, suggest) => {
    decide(item).catch(() => "keep").then(async (action) => {
      if (action === "cancel") await takeAway(item.id);
      try {
        suggest();
      } catch (error) {
        // A cancelled download takes no name.
      }
    });
    return true;
  });
} else {
  // Firefox also lists a download it keeps in its history: once the file is gone it shows there as
  // "File moved or missing".
  const forget = (url) => api.history.deleteUrl({url}).catch(() => {});
  api.downloads.onCreated.addListener((item) => {
    decide(item).catch(() => "keep").then(async (action) => {
      if (action !== "cancel") return;
      await takeAway(item.id);
      await forget(item.url);
      if (item.finalUrl && item.finalUrl !== item.url) await forget(item.finalUrl);
    });
  });
}

api.contextMenus.onClicked.addListener(async (info, tab) => {
  if (info.menuItemId === "toggle") {
    send({type: "toggle"});
  } else if (info.menuItemId === "download") {
    const page = info.pageUrl || (tab && tab.url) || "";
    send({type: "link", url: info.linkUrl, pageUrl: page,
          cookies: await cookiesFor([info.linkUrl, page])});
  }
});

connect();
