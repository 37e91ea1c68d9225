// The maker's web service as the page and the backend meet it, on 127.0.0.1 (node: built-ins
// only, so the browser runner and the real-window tests both import it). One port per base URL.
//
// Every endpoint the page uses answers from fixtures, after the request is checked against the
// endpoint's request form (method, query names, JSON keys, multipart parts, bearer); a request
// that differs is answered 400 and listed in `violations`, which the runner turns into a failed
// test. CORS as a real service: preflight for Authorization and JSON, the page's origin echoed.
//
// Exports:
//   startFakeService({bases = 1}) -> service:
//     origins                         the base URLs, "http://127.0.0.1:<port>"
//     scenario({method, path, base, status, json, html, text, headers, delay, hang, until, retryAfter, times})
//                                     the next answers of METHOD path (on one base index or all):
//                                     a status with a JSON, HTML or text body, after a delay, or none
//                                     (hang); `times` answers, then the fixture again (default: all).
//                                     `until` (a promise) holds the answer until it settles; without
//                                     a body or status the fixture answers then
//     addFile(path, {body | file, contentType})  a download with Content-Length and Range
//     requests(filter?)               the request log: {base, method, path, query, headers, body,
//                                     json, parts}; filter by {method, path}
//     violations                      request-form mismatches seen so far
//     reset()                         drops scenarios, log and violations (every test starts clean)
//     close()                         ends the servers and every open connection
//   SMS_CODE ("1234"), loginToken(phone), PHONE
import fs from "node:fs";
import http from "node:http";

export const SMS_CODE = "1234";
export const PHONE = "13800000000";

function base64url(text) {
  return Buffer.from(text).toString("base64").replaceAll("=", "").replaceAll("+", "-").replaceAll("/", "_");
}

// A login token shaped as the service's: its `exp` lies a day ahead.
export function loginToken(phone = PHONE) {
  const exp = Math.floor(Date.now() / 1000) + 24 * 3600;
  return `${base64url('{"alg":"HS256","typ":"JWT"}')}.${base64url(JSON.stringify({ sub: phone, exp }))}.fake-signature`;
}

// ---- request forms -------------------------------------------------------------------------

const PLATFORM_QUERY = { required: ["platform", "arch"] };

// method path -> {query: {required, optional}, json: {required, optional}, bearer, multipart}
const FORMS = {
  "GET /api/app-config": {},
  "GET /api/update": { query: PLATFORM_QUERY },
  "GET /api/presets/filter-options": {},
  "GET /api/presets": {
    query: { required: ["page", "page_size", "sort"], optional: ["ai_editing_ready", "keyword", "topic", "tags"] },
  },
  "GET /api/hot-templates": { query: { required: ["page", "page_size"], optional: ["category"] } },
  "GET /api/video-templates": { query: { required: ["page", "page_size"], optional: ["category"] } },
  "POST /api/templates/download": { bearer: true, json: { required: ["type", "slug", "purpose"] } },
  "GET /api/app/ai-runtime": { query: PLATFORM_QUERY },
  "GET /api/app/ffmpeg-runtime": { query: PLATFORM_QUERY },
  "GET /api/app/layout-runtime": {},
  "POST /api/sucai/embeddings": { bearer: true, json: { required: ["request_id", "purpose", "items"] } },
  "POST /api/auth/sms/send-code": { json: { required: ["phone"] } },
  "POST /api/auth/sms/login": { json: { required: ["phone", "code", "invite_code"] } },
  "GET /api/auth/me": { bearer: true },
  "POST /api/auth/logout": { bearer: true },
  "GET /api/share-uploads/me": { bearer: true, query: { required: ["page", "page_size"] } },
  "GET /api/promotion-submissions/me": { bearer: true, query: { required: ["page", "page_size"] } },
  "POST /api/promotion-submissions": {
    bearer: true, multipart: { parts: ["content_text", "images"], required: ["content_text"], maxFiles: 6 },
  },
  // The backend's share upload: these four parts in this order.
  "POST /api/share-uploads": { bearer: true, multipart: { order: ["note", "original_name", "is_original", "file"] } },
  // The outside AI services' key tests.
  "POST /api/v3/tts/unidirectional": {},
  "POST /api/v3/embeddings/multimodal": {},
  "GET /v1/search": { query: { required: ["query", "per_page"] } },
};

function checkForm(form, request) {
  const problems = [];
  const query = [...request.query.keys()];
  if (form.query) {
    for (const name of form.query.required ?? []) if (!request.query.has(name)) problems.push(`query ${name} missing`);
    const known = new Set([...(form.query.required ?? []), ...(form.query.optional ?? [])]);
    for (const name of query) if (!known.has(name)) problems.push(`query ${name} unknown`);
  } else if (query.length) {
    problems.push(`no query expected, got ${query.join(",")}`);
  }
  const bearer = request.headers.authorization;
  if (form.bearer && !/^Bearer \S+$/.test(bearer ?? "")) problems.push("bearer header missing");
  if (form.json) {
    if (!String(request.headers["content-type"] ?? "").includes("application/json")) problems.push("not JSON");
    else if (!request.json || typeof request.json !== "object" || Array.isArray(request.json)) problems.push("body is no object");
    else {
      const keys = Object.keys(request.json);
      const known = new Set([...(form.json.required ?? []), ...(form.json.optional ?? [])]);
      for (const name of form.json.required ?? []) if (!(name in request.json)) problems.push(`JSON ${name} missing`);
      for (const name of keys) if (!known.has(name)) problems.push(`JSON ${name} unknown`);
    }
  }
  if (form.multipart) {
    if (!request.parts) problems.push("not multipart");
    else {
      const names = request.parts.map((part) => part.name);
      if (form.multipart.order && names.join() !== form.multipart.order.join()) {
        problems.push(`parts ${names.join(",")} instead of ${form.multipart.order.join(",")}`);
      }
      if (form.multipart.parts) {
        for (const name of names) if (!form.multipart.parts.includes(name)) problems.push(`part ${name} unknown`);
      }
      for (const name of form.multipart.required ?? []) if (!names.includes(name)) problems.push(`part ${name} missing`);
      const files = request.parts.filter((part) => part.filename !== undefined).length;
      if (form.multipart.maxFiles !== undefined && files > form.multipart.maxFiles) problems.push(`${files} files`);
    }
  }
  return problems;
}

// ---- multipart --------------------------------------------------------------------------

const MAX_BODY = 64 * 1024 * 1024;
const MAX_PARTS = 100;

function parseMultipart(body, contentType) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? "");
  if (!match) return null;
  const boundary = Buffer.from("--" + (match[1] ?? match[2]).trim());
  const parts = [];
  let at = body.indexOf(boundary);
  while (at >= 0 && parts.length < MAX_PARTS) {
    const start = at + boundary.length;
    if (body.subarray(start, start + 2).toString() === "--") break;
    const next = body.indexOf(boundary, start);
    if (next < 0) break;
    const chunk = body.subarray(start + 2, next - 2);  // after CRLF, before CRLF
    const split = chunk.indexOf("\r\n\r\n");
    if (split < 0) break;
    const head = chunk.subarray(0, split).toString();
    const content = chunk.subarray(split + 4);
    const disposition = /content-disposition:([^\r\n]*)/i.exec(head)?.[1] ?? "";
    const name = /\bname="([^"]*)"/.exec(disposition)?.[1];
    const filename = /\bfilename="([^"]*)"/.exec(disposition)?.[1];
    const type = /content-type:\s*([^\r\n]*)/i.exec(head)?.[1];
    parts.push({
      name, filename, contentType: type, size: content.length,
      text: filename === undefined ? content.toString() : undefined,
    });
    at = next;
  }
  return parts;
}

// ---- fixture answers ----------------------------------------------------------------------

function fixtureAnswer(key, request, origin, state) {
  const json = request.json ?? {};
  switch (key) {
    case "GET /api/app-config":
      return {
        updated_at: "2026.09.01",
        app: {
          homepage_url: `${origin}/site`,
          setting_help_video_url: `${origin}/media/setting-help.mp4`,
          ai_editing_help_video_url: `${origin}/media/ai-editing-help.mp4`,
          promotion_material_url: `${origin}/media/promotion.zip`,
        },
        about: {
          ad: { image_url: `${origin}/media/ad.png`, link_url: `${origin}/site`, title: "活动入口" },
          community: { qr_url: `${origin}/media/qr.png`, title: "交流群" },
        },
      };
    case "GET /api/update":
      // A Linux client takes only its own package, and the update opener accepts a ZIP.
      return {
        enabled: false, latest_version: "0.2.32", notes: [],
        downloads: { linux: { url: `${origin}/down/kanvo-0.2.32-linux-x86_64.zip`, sha256: "", size_bytes: 0 } },
      };
    case "GET /api/presets/filter-options":
      return { category_options: [], tags: [], topics: [] };
    case "GET /api/presets":
      return {
        presets: [],
        pagination: { page: Number(request.query.get("page")), page_size: Number(request.query.get("page_size")), total: 0 },
      };
    case "GET /api/hot-templates":
    case "GET /api/video-templates":
      return { templates: [], category_options: [] };
    case "POST /api/templates/download":
      return { download_url: `${origin}/down/${encodeURIComponent(json.slug ?? "")}.zip`, sha256: "" };
    case "GET /api/app/ai-runtime":
    case "GET /api/app/layout-runtime":
      return { enabled: false, download_url: "", sha256: "", version: "", size_bytes: 0 };
    case "GET /api/app/ffmpeg-runtime":
      return { enabled: false, download_url: "", sha256: "", version: "", size_bytes: 0 };
    case "POST /api/sucai/embeddings":
      return {
        provider: "fake", model: "fake-embedding",
        embeddings: (Array.isArray(json.items) ? json.items : []).map((item, i) => ({ id: item?.id, embedding: [1, i % 7, 0.5] })),
      };
    case "POST /api/auth/sms/send-code":
      return { success: true, cooldown_seconds: 60 };
    case "POST /api/auth/sms/login":
      if (json.code !== SMS_CODE) {
        return { status: 400, json: { error: "invalid_verification_code", message: "invalid verification code" } };
      }
      state.tokens.add(loginToken(json.phone));
      return {
        access_token: [...state.tokens].at(-1),
        user: { phone: json.phone, invite_code: "INV001" },
        referral: { invite_code: "INV001", invitee_count: 0 },
      };
    case "GET /api/auth/me": {
      const token = (request.headers.authorization ?? "").slice("Bearer ".length);
      if (!state.tokens.has(token)) return { status: 401, json: { error: "unauthorized" } };
      return { user: { phone: PHONE, invite_code: "INV001" }, referral: { invite_code: "INV001", invitee_count: 0 } };
    }
    case "POST /api/auth/logout":
      return { ok: true };
    case "GET /api/share-uploads/me":
      return { uploads: [] };
    case "GET /api/promotion-submissions/me":
      return { submissions: [] };
    case "POST /api/promotion-submissions":
      return { ok: true };
    case "POST /api/share-uploads":
      return { ok: true, id: "upload-1" };
    case "POST /api/v3/tts/unidirectional":
      return { code: 0, message: "ok" };
    case "POST /api/v3/embeddings/multimodal":
      return { data: { embedding: [0.1, 0.2] } };
    case "GET /v1/search":
      return { photos: [{ id: 1 }] };
    default:
      return undefined;
  }
}

// ---- the server ---------------------------------------------------------------------------

function corsHeaders(request) {
  const origin = request.headers.origin;
  // The page reads retry-after (cooldowns) and the range of a partial answer.
  return origin ? {
    "Access-Control-Allow-Origin": origin, Vary: "Origin",
    "Access-Control-Expose-Headers": "Retry-After, Content-Range, Content-Length",
  } : {};
}

function sendFile(res, req, file, cors) {
  const body = file.body ?? fs.readFileSync(file.file);
  const size = body.length;
  const headers = { ...cors, "Content-Type": file.contentType ?? "application/octet-stream", "Accept-Ranges": "bytes" };
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
  if (range && (range[1] !== "" || range[2] !== "")) {
    let first = range[1] === "" ? Math.max(0, size - Number(range[2])) : Number(range[1]);
    let last = range[1] === "" || range[2] === "" ? size - 1 : Math.min(Number(range[2]), size - 1);
    if (first >= size || first > last) {
      res.writeHead(416, { ...headers, "Content-Range": `bytes */${size}` });
      res.end();
      return;
    }
    res.writeHead(206, { ...headers, "Content-Range": `bytes ${first}-${last}/${size}`, "Content-Length": last - first + 1 });
    res.end(req.method === "HEAD" ? undefined : body.subarray(first, last + 1));
    return;
  }
  res.writeHead(200, { ...headers, "Content-Length": size });
  res.end(req.method === "HEAD" ? undefined : body);
}

export async function startFakeService({ bases = 1 } = {}) {
  const log = [];
  const violations = [];
  let scenarios = [];
  const files = new Map();
  const state = { tokens: new Set() };
  const sockets = new Set();
  const servers = [];
  const origins = [];
  const hanging = new Set();

  async function handle(base, req, res) {
    const origin = origins[base];
    const url = new URL(req.url, origin);
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_BODY) {
        res.writeHead(413).end();
        return;
      }
      chunks.push(chunk);
    }
    const body = Buffer.concat(chunks);
    const contentType = req.headers["content-type"] ?? "";
    let json;
    if (contentType.includes("application/json")) {
      try {
        json = JSON.parse(body.toString());
      } catch {
        json = undefined;
      }
    }
    const parts = contentType.startsWith("multipart/form-data") ? parseMultipart(body, contentType) : undefined;
    const entry = {
      base, method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers }, body: parts ? undefined : body.toString(), json, parts,
    };
    const cors = corsHeaders(req);

    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        ...cors,
        "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
        "Access-Control-Allow-Headers": "Authorization, Content-Type",
        "Access-Control-Max-Age": "600",
      });
      res.end();
      return;
    }
    log.push(entry);

    const key = `${req.method === "HEAD" ? "GET" : req.method} ${url.pathname}`;
    const scenario = scenarios.find((s) => s.key === key && (s.base === undefined || s.base === base) && s.times !== 0);
    const holdsOnly = (s) => s.status === undefined && s.json === undefined && s.html === undefined && s.text === undefined && !s.hang;
    if (scenario) {
      if (scenario.times > 0) scenario.times -= 1;
      if (scenario.delay) await new Promise((resolve) => setTimeout(resolve, scenario.delay));
      if (scenario.until) await Promise.resolve(scenario.until).catch(() => {});
    }
    if (scenario && !(scenario.until && holdsOnly(scenario))) {
      if (scenario.hang) {
        hanging.add(res);
        res.on("close", () => hanging.delete(res));
        return;
      }
      const headers = { ...cors, ...(scenario.headers ?? {}) };
      if (scenario.retryAfter !== undefined) headers["Retry-After"] = String(scenario.retryAfter);
      let payload = "";
      if (scenario.json !== undefined) {
        headers["Content-Type"] = "application/json";
        payload = JSON.stringify(scenario.json);
      } else if (scenario.html !== undefined) {
        headers["Content-Type"] = "text/html; charset=utf-8";
        payload = scenario.html;
      } else if (scenario.text !== undefined) {
        headers["Content-Type"] = "text/plain; charset=utf-8";
        payload = scenario.text;
      }
      res.writeHead(scenario.status ?? 200, headers);
      res.end(payload);
      return;
    }

    if (files.has(url.pathname) && (req.method === "GET" || req.method === "HEAD")) {
      sendFile(res, req, files.get(url.pathname), cors);
      return;
    }
    const form = FORMS[key];
    if (!form) {
      res.writeHead(404, { ...cors, "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: "not_found", message: `no route ${key}` }));
      return;
    }
    const problems = checkForm(form, { query: url.searchParams, headers: req.headers, json, parts });
    if (problems.length) {
      violations.push(`${key}: ${problems.join("; ")}`);
      console.error(`fake service: ${key} does not match its request form: ${problems.join("; ")}`);
      res.writeHead(400, { ...cors, "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: "bad_request", message: problems.join("; ") }));
      return;
    }
    let answer = fixtureAnswer(key, { query: url.searchParams, headers: req.headers, json }, origin, state);
    let status = 200;
    if (answer && typeof answer.status === "number" && answer.json) {
      status = answer.status;
      answer = answer.json;
    }
    res.writeHead(status, { ...cors, "Content-Type": "application/json" });
    res.end(JSON.stringify(answer ?? {}));
  }

  for (let base = 0; base < bases; base += 1) {
    const server = http.createServer((req, res) => {
      handle(base, req, res).catch((error) => {
        if (!res.headersSent) res.writeHead(500, { "Content-Type": "text/plain" });
        res.end(String(error));
      });
    });
    server.on("connection", (socket) => {
      sockets.add(socket);
      socket.on("close", () => sockets.delete(socket));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    servers.push(server);
    origins.push(`http://127.0.0.1:${server.address().port}`);
  }

  return {
    origins,
    violations,
    scenario({ method = "GET", path, base, times = -1, ...answer }) {
      scenarios.push({ key: `${method} ${path}`, base, times, ...answer });
    },
    addFile(path, file) {
      files.set(path, file);
    },
    requests(filter = {}) {
      return log.filter((r) => (!filter.method || r.method === filter.method) && (!filter.path || r.path === filter.path));
    },
    reset() {
      scenarios = [];
      log.length = 0;
      violations.length = 0;
      for (const res of hanging) res.destroy();
      hanging.clear();
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await Promise.all(servers.map((server) => new Promise((resolve) => server.close(resolve))));
    },
  };
}
