// A real OpenID provider (npm oidc-provider) and a JOSE signer (npm jose) for the tests.
//
//   node oidc_provider_peer.mjs genkeys <file>          writes a new RS256 key set (private JWKs) to file
//   node oidc_provider_peer.mjs serve <file> [options]  runs a provider on a free loopback port that
//                                                       publishes the public half of that key set; prints
//                                                       "READY <port>", its issuer is http://127.0.0.1:<port>.
//                                                       With options {"tls": {"cert", "key"}} (PEM files) it
//                                                       serves HTTPS and its issuer is https://127.0.0.1:<port>.
//                                                       options (JSON) make its client "quarnel-test" a public
//                                                       native client with a loopback redirect:
//                                                         redirectUris, postLogoutRedirectUris  lists of URLs
//                                                         refreshTokens  true: every code grant also gets a
//                                                                        refresh token (no offline_access needed)
//                                                         introspection  true: the introspection endpoint is on
//                                                         clientId       the client's id (default "quarnel-test")
//                                                         scopes, claims the provider's scopes and claims by scope
//                                                         accountClaims  every login is a user with these claims
//                                                                        ("{sub}" in a text becomes the login),
//                                                                        carried in the ID token itself
//                                                         documents      path to JSON answered to a GET of it
//                                                         files          path to {contentType, base64} answered
//                                                                        to a GET of it
//                                                         accessTokenResource  a URI: access tokens are RS256
//                                                                        JWTs for this resource ("aud"), with
//                                                                        the client's scopes other than
//                                                                        "openid" and "profile" (default: the
//                                                                        provider's opaque access tokens)
//                                                       "{issuer}" in a URL of the lists, or in any text of the
//                                                       documents, becomes the issuer ("{port}" there its port).
//                                                       Any GET of a path under "/quarnel-auth/" is answered 200
//                                                       with a short page: the success page of a sign-in.
//                                                       PKCE is required (as for every public client) and token
//                                                       revocation is on. Sign-in uses the provider's own login
//                                                       and consent pages (any login and password).
//   node oidc_provider_peer.mjs sign <file> <claims>    prints a compact RS256 token over the JSON claims,
//                                                       signed with the set's first key (header "kid" its id)

import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { exportJWK, generateKeyPair, importJWK, SignJWT } from 'jose';
import Provider, { errors } from 'oidc-provider';

const [command, file, extra] = process.argv.slice(2);

if (command === 'genkeys') {
  const { privateKey } = await generateKeyPair('RS256', { modulusLength: 2048, extractable: true });
  const jwk = await exportJWK(privateKey);
  jwk.kid = `quarnel-test-${Date.now().toString(36)}`;
  jwk.alg = 'RS256';
  jwk.use = 'sig';
  writeFileSync(file, JSON.stringify({ keys: [jwk] }));
} else if (command === 'serve') {
  const jwks = JSON.parse(readFileSync(file, 'utf8'));
  const options = extra ? JSON.parse(extra) : null;
  const server = options?.tls
    ? https.createServer({ cert: readFileSync(options.tls.cert), key: readFileSync(options.tls.key) })
    : http.createServer();
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    const client = {
      client_id: options?.clientId ?? 'quarnel-test',
      token_endpoint_auth_method: 'none',
      redirect_uris: [`http://127.0.0.1:${port}/callback`],
    };
    const configuration = {
      jwks,
      cookies: { keys: ['quarnel-test-cookie-key'] },
    };
    const issuer = `${options?.tls ? 'https' : 'http'}://127.0.0.1:${port}`;
    const withIssuer = (urls) => (urls ?? []).map((url) => url.replaceAll('{issuer}', issuer));
    if (options) {
      Object.assign(client, {
        application_type: 'native',
        redirect_uris: withIssuer(options.redirectUris),
        post_logout_redirect_uris: withIssuer(options.postLogoutRedirectUris),
        grant_types: options.refreshTokens ? ['authorization_code', 'refresh_token'] : ['authorization_code'],
        response_types: ['code'],
      });
      configuration.features = {
        revocation: { enabled: true },
        introspection: { enabled: options.introspection === true },
      };
      if (options.refreshTokens) {
        configuration.issueRefreshToken = async (_ctx, oidcClient) => oidcClient.grantTypeAllowed('refresh_token');
      }
      if (options.accessTokenResource) {
        const resource = options.accessTokenResource;
        const resourceScopes = (options.scopes ?? []).filter((scope) => !['openid', 'profile'].includes(scope));
        configuration.features.resourceIndicators = {
          enabled: true,
          defaultResource: async () => resource,
          useGrantedResource: async () => true,
          getResourceServerInfo: async (_ctx, indicator) => {
            if (indicator !== resource) throw new errors.InvalidTarget();
            return { scope: resourceScopes.join(' '), audience: resource, accessTokenFormat: 'jwt',
              jwt: { sign: { alg: 'RS256' } } };
          },
        };
      }
      if (options.scopes) configuration.scopes = options.scopes;
      if (options.claims) configuration.claims = options.claims;
      if (options.accountClaims) {
        const forLogin = (sub) => Object.fromEntries(Object.entries(options.accountClaims).map(
          ([name, value]) => [name, typeof value === 'string' ? value.replaceAll('{sub}', sub) : value]));
        configuration.findAccount = (_ctx, sub) => ({ accountId: sub, claims: () => ({ ...forLogin(sub), sub }) });
        configuration.conformIdTokenClaims = false;
      }
    }
    const withIssuerInTexts = (value) => JSON.parse(
      JSON.stringify(value ?? {}).replaceAll('{issuer}', issuer).replaceAll('{port}', String(port)));
    const documents = withIssuerInTexts(options?.documents);
    const files = options?.files ?? {};
    configuration.clients = [client];
    const provider = new Provider(issuer, configuration);
    const providerCallback = provider.callback();
    server.on('request', (request, response) => {
      const path = request.url.split('?')[0];
      if (request.method === 'GET' && Object.hasOwn(documents, path)) {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(documents[path]));
        return;
      }
      if (request.method === 'GET' && Object.hasOwn(files, path)) {
        response.writeHead(200, { 'Content-Type': files[path].contentType });
        response.end(Buffer.from(files[path].base64, 'base64'));
        return;
      }
      if (request.method === 'GET' && request.url.startsWith('/quarnel-auth/')) {
        response.writeHead(200, { 'Content-Type': 'text/html' });
        response.end('<html><body>Signed in. You can close this page.</body></html>');
        return;
      }
      providerCallback(request, response);
    });
    process.stdout.write(`READY ${port}\n`);
  });
  process.on('SIGTERM', () => server.close(() => process.exit(0)));
} else if (command === 'sign') {
  const jwk = JSON.parse(readFileSync(file, 'utf8')).keys[0];
  const key = await importJWK(jwk, 'RS256');
  const token = await new SignJWT(JSON.parse(extra))
    .setProtectedHeader({ alg: 'RS256', kid: jwk.kid, typ: 'JWT' })
    .sign(key);
  process.stdout.write(`${token}\n`);
} else {
  process.stderr.write('usage: oidc_provider_peer.mjs genkeys|serve|sign <file> [claims]\n');
  process.exit(2);
}
