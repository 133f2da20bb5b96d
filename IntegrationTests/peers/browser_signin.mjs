// Signs in (or out) at an OpenID provider in headless Chromium (Debian's, driven by npm playwright-core), the way
// a user would in the system browser, on the provider's own login, consent and logout pages.
//
//   node browser_signin.mjs <url> <redirect-prefix>
//
// Opens url, fills in any login form (login "ann", any password), presses every confirmation (consent, "Yes, sign
// me out") until the browser has landed on a URL that starts with redirect-prefix, then prints that URL and ends
// with status 0. Ends with status 1 when it does not get there. Requests to anything but loopback hosts are
// refused: the provider's pages link outside fonts, and tests send nothing off the machine.

import { launchDebianChromium } from './debian_chromium.mjs';

const [url, redirectPrefix] = process.argv.slice(2);
if (!url || !redirectPrefix) {
  process.stderr.write('usage: browser_signin.mjs <url> <redirect-prefix>\n');
  process.exit(2);
}

// The control the page offers next, waiting for a slow page to show one: a login form, the logout confirmation or
// any other submit button (consent). Null when none shows within the timeout or the redirect is reached.
async function nextControl(page) {
  const deadline = Date.now() + 15000;
  // A page still navigating has no document to count in: that counts as nothing shown yet.
  const shows = (selector) => page.locator(selector).count().catch(() => 0);
  while (Date.now() < deadline) {
    if (page.url().startsWith(redirectPrefix)) return null;
    if (await shows('input[name=login]')) return 'login';
    if (await shows('button[name=logout]')) return 'logout';
    if (await shows('button[type=submit]')) return 'submit';
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return null;
}
const loopbackHosts = new Set(['127.0.0.1', 'localhost', '[::1]']);
const browser = await launchDebianChromium();
let status = 1;

try {
  // The test servers' certificates come from test authorities the browser does not know; it only ever reaches
  // loopback hosts (below).
  const page = await browser.newPage({ ignoreHTTPSErrors: true });
  page.setDefaultTimeout(60000);
  await page.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    return loopbackHosts.has(hostname) ? route.continue() : route.abort();
  });
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  for (let step = 0; step < 8 && !page.url().startsWith(redirectPrefix); step += 1) {
    const before = page.url();
    const control = await nextControl(page);
    if (!control) break;
    if (control === 'login') {
      await page.fill('input[name=login]', 'ann');
      await page.fill('input[name=password]', 'any-password');
      await page.click('button[type=submit]');
    } else {
      await page.click(control === 'logout' ? 'button[name=logout]' : 'button[type=submit]');
    }
    await page.waitForURL((current) => current.href !== before, { waitUntil: 'domcontentloaded' });
  }
  if (page.url().startsWith(redirectPrefix)) {
    process.stdout.write(`${page.url()}\n`);
    status = 0;
  } else {
    const text = await page.evaluate(() => document.body?.innerText ?? '').catch(() => '');
    process.stderr.write(`browser_signin: stopped at ${page.url()}\n${text.slice(0, 600)}\n`);
  }
} finally {
  await browser.close();
}
process.exit(status);
