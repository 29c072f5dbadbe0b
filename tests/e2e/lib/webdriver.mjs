// A small W3C WebDriver client over fetch, enough for WebKitWebDriver.
export const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const elementId = (ref) => ref?.[ELEMENT_KEY] ?? Object.values(ref ?? {})[0];

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error}: ${message}`);
    this.status = status;
    this.error = error;
  }
}

export async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new WebDriverError(res.status, 'invalid response', text.slice(0, 200));
  }
  const value = data.value;
  if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(res.status, value?.error ?? 'unknown error', value?.message ?? text.slice(0, 200));
  }
  return value;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }
  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities });
    return new Session(base, value.sessionId);
  }
  delete() {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }
  setTimeouts(t) {
    return this.cmd('POST', '/timeouts', t);
  }
  // Runs a function body in the page; `arguments` holds args.
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // As execute, with the callback as the last argument.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  title() {
    return this.cmd('GET', '/title');
  }
  url() {
    return this.cmd('GET', '/url');
  }
  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  refresh() {
    return this.cmd('POST', '/refresh', {});
  }
  windowHandles() {
    return this.cmd('GET', '/window/handles');
  }
  windowRect() {
    return this.cmd('GET', '/window/rect');
  }
  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }
  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return elementId(v);
  }
  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map(elementId);
  }
  click(el) {
    return this.cmd('POST', `/element/${el}/click`, {});
  }
  clear(el) {
    return this.cmd('POST', `/element/${el}/clear`, {});
  }
  type(el, text) {
    return this.cmd('POST', `/element/${el}/value`, { text });
  }
  text(el) {
    return this.cmd('GET', `/element/${el}/text`);
  }
  attribute(el, name) {
    return this.cmd('GET', `/element/${el}/attribute/${encodeURIComponent(name)}`);
  }
  property(el, name) {
    return this.cmd('GET', `/element/${el}/property/${encodeURIComponent(name)}`);
  }
  displayed(el) {
    return this.cmd('GET', `/element/${el}/displayed`);
  }
  enabled(el) {
    return this.cmd('GET', `/element/${el}/enabled`);
  }
}
