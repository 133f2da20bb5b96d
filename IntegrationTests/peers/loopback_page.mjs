// A web page on one loopback port that hands sign-in challenges to the loopback endpoint on another, in headless
// Chromium (Debian's, driven by npm playwright-core), the way an org's sign-in page does.
//
//   node loopback_page.mjs <endpoint-port> <login-hint>...
//   node loopback_page.mjs <endpoint-port> --challenges <challenge-token>...
//   node loopback_page.mjs <endpoint-port> --challenges-together <challenge-token>...
//
// Serves the page from a port of its own on 127.0.0.1, grants the page's origin the local-network-access
// permission, and for each login hint has the page POST {"challengeRequest", "loginHint"} as application/json to
// http://127.0.0.1:<endpoint-port>/challenge (a request that needs a CORS preflight); the challenge is then a
// placeholder token. With --challenges, each argument is a challenge token the page posts as {"challengeRequest"},
// one after the other, each once the previous one has its answer; with --challenges-together all at once, as
// sign-in pages in several tabs do, the results in the order of the tokens. Prints one JSON object:
// {"granted": bool, "results": [{"status": number} or {"error": text}, ...]}. The page asks for nothing else; no
// request is intercepted, since an intercepted request would have its CORS preflight answered by the driver.

import http from 'node:http';
import { launchDebianChromium } from './debian_chromium.mjs';

const [endpointPort, ...rest] = process.argv.slice(2);
const together = rest[0] === '--challenges-together';
const postsTokens = together || rest[0] === '--challenges';
const values = postsTokens ? rest.slice(1) : rest;
if (!endpointPort || values.length === 0) {
  process.stderr.write('usage: loopback_page.mjs <endpoint-port> <login-hint>...\n' +
                       '       loopback_page.mjs <endpoint-port> --challenges <challenge-token>...\n' +
                       '       loopback_page.mjs <endpoint-port> --challenges-together <challenge-token>...\n');
  process.exit(2);
}
const placeholderChallenge = 'eyJhbGciOiJub25lIn0.e30.';
const bodies = values.map((value) => (postsTokens ? { challengeRequest: value }
                                                   : { challengeRequest: placeholderChallenge, loginHint: value }));

const page = `<!doctype html><html><body><script>
async function signIn(body) {
  try {
    const response = await fetch('http://127.0.0.1:${endpointPort}/challenge', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return { status: response.status };
  } catch (error) {
    return { error: String(error) };
  }
}
</script></body></html>`;
const server = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html' });
  response.end(page);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const pageOrigin = `http://127.0.0.1:${server.address().port}`;

const browser = await launchDebianChromium();
let status = 1;
try {
  const context = await browser.newContext();
  let granted = true;
  try {
    await context.grantPermissions(['local-network-access'], { origin: pageOrigin });
  } catch (error) {
    granted = false;
    process.stderr.write(`local-network-access not granted: ${error}\n`);
  }
  const tab = await context.newPage();
  tab.setDefaultTimeout(60000);
  await tab.goto(`${pageOrigin}/`, { waitUntil: 'domcontentloaded' });
  const results = [];
  if (together) {
    results.push(...await tab.evaluate((all) => Promise.all(all.map((b) => signIn(b))), bodies));
  } else {
    for (const body of bodies) results.push(await tab.evaluate((b) => signIn(b), body));
  }
  process.stdout.write(`${JSON.stringify({ granted, results })}\n`);
  status = 0;
} finally {
  await browser.close();
  server.close();
}
process.exit(status);
