// Reports each download the browser starts to zephlow3-browser-host and does what it answers;
// the decisions, the context menu's titles and the hand-over to Zephlow are the host's.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.quarnel.zephlow";
const WEB_LINKS = ["http://*/*", "https://*/*", "ftp://*/*"];
const FORM_KEPT_MS = 60000;

let port = null;
let nextMenuId = 0;
const waiting = new Map();  // download id -> the function taking the host's action
const postedForms = new Map();  // URL -> {body, at}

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

// A form's body as it went out: the fields form-encoded again, or the raw bytes as text.
function bodyText(requestBody) {
  if (!requestBody || requestBody.error) return undefined;
  if (requestBody.formData) {
    const fields = new URLSearchParams();
    for (const [name, values] of Object.entries(requestBody.formData)) {
      for (const value of values) fields.append(name, value);
    }
    return fields.toString();
  }
  if (requestBody.raw) {
    const decoder = new TextDecoder();
    return requestBody.raw.map((part) => (part.bytes ? decoder.decode(part.bytes, {stream: true}) : ""))
        .join("") + decoder.decode();
  }
  return undefined;
}

api.webRequest.onBeforeRequest.addListener((details) => {
  if (details.method !== "POST") return;
  postedForms.set(details.url, {body: bodyText(details.requestBody), at: Date.now()});
}, {urls: ["<all_urls>"], types: ["main_frame", "sub_frame"]}, ["requestBody"]);

function takePostedForm(url) {
  const now = Date.now();
  for (const [posted, form] of postedForms) {
    if (now - form.at > FORM_KEPT_MS) postedForms.delete(posted);
  }
  const form = postedForms.get(url);
  postedForms.delete(url);
  return form;
}

async function decide(item) {
  const form = takePostedForm(item.url);
  const report = {
    type: "download",
    id: item.id,
    url: item.url,
    mime: item.mime || "",
    referrer: item.referrer || "",
    method: form ? "POST" : "GET",
    cookies: await cookiesFor([item.url, item.referrer]),
  };
  if (form && form.body !== undefined) report.body = form.body;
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
  api.downloads.onCreated.addListener((item) => {
    decide(item).catch(() => "keep")
        .then((action) => (action === "cancel" ? takeAway(item.id) : undefined));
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
