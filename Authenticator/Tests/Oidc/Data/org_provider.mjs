// An org's sign-in service for the application's browser sign-in: a real OpenID provider (npm oidc-provider, from
// IntegrationTests/peers) on a free loopback port, with the application's public client and scopes, and an ID token
// that carries the claims the application reads.
//
//   node org_provider.mjs <client id> <redirect uri>
//
// Prints "READY <port>"; its issuer is http://127.0.0.1:<port>. Every login (the browser driver uses "ann") is a
// user with the claims below. Any GET under "/quarnel-auth/" is answered 200: the sign-in's success page.

import http from 'node:http';

const peers = new URL('../../../../IntegrationTests/peers/node_modules/', import.meta.url);
const { default: Provider } = await import(new URL('oidc-provider/lib/index.js', peers));
const { exportJWK, generateKeyPair } = await import(new URL('jose/dist/webapi/index.js', peers));

const [clientId, redirectUri] = process.argv.slice(2);

const { privateKey } = await generateKeyPair('RS256', { modulusLength: 2048, extractable: true });
const jwk = { ...(await exportJWK(privateKey)), kid: 'org-provider-key', alg: 'RS256', use: 'sig' };

const server = http.createServer();
server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const issuer = `http://127.0.0.1:${port}`;
  const provider = new Provider(issuer, {
    jwks: { keys: [jwk] },
    cookies: { keys: ['org-provider-cookie-key'] },
    clients: [{
      client_id: clientId,
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      redirect_uris: [redirectUri],
      grant_types: ['authorization_code'],
      response_types: ['code'],
    }],
    scopes: ['openid', 'profile', 'velk.authenticators.read', 'velk.authenticators.manage.self'],
    claims: { openid: ['sub'], profile: ['given_name', 'family_name', 'preferred_username', 'idp'] },
    // The application reads the user from the ID token, not from the user-info endpoint.
    conformIdTokenClaims: false,
    findAccount: (_ctx, sub) => ({
      accountId: sub,
      claims: () => ({
        sub,
        given_name: 'Ann',
        family_name: 'Example',
        preferred_username: `${sub}@acme.example`,
        idp: '00o-acme',
      }),
    }),
  });
  const providerCallback = provider.callback();
  server.on('request', (request, response) => {
    if (request.method === 'GET' && request.url.startsWith('/quarnel-auth/')) {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<html><body>Signed in. You can close this page.</body></html>');
      return;
    }
    providerCallback(request, response);
  });
  process.stdout.write(`READY ${port}\n`);
});
