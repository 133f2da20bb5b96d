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

const loopbackHosts = new Set(['127.0.0.1', 'localhost', '[::1]']);
const browser = await launchDebianChromium();
let status = 1;
try {
  const page = await browser.newPage();
  page.setDefaultTimeout(15000);
  await page.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    return loopbackHosts.has(hostname) ? route.continue() : route.abort();
  });
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  for (let step = 0; step < 8 && !page.url().startsWith(redirectPrefix); step += 1) {
    const before = page.url();
    if (await page.locator('input[name=login]').count()) {
      await page.fill('input[name=login]', 'ann');
      await page.fill('input[name=password]', 'any-password');
      await page.click('button[type=submit]');
    } else if (await page.locator('button[name=logout]').count()) {
      await page.click('button[name=logout]');
    } else if (await page.locator('button[type=submit]').count()) {
      await page.click('button[type=submit]');
    } else {
      break;
    }
    await page.waitForURL((current) => current.href !== before, { waitUntil: 'domcontentloaded' });
  }
  if (page.url().startsWith(redirectPrefix)) {
    process.stdout.write(`${page.url()}\n`);
    status = 0;
  } else {
    process.stderr.write(`browser_signin: stopped at ${page.url()}\n`);
  }
} finally {
  await browser.close();
}
process.exit(status);
