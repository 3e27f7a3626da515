// A WebAuthn relying party built on @simplewebauthn/server. It checks the
// "data" object of the SDK's passkey answers as a real verifier would.
//   POST /register      {response, challenge, origin, rpID}
//        -> {verified, credentialId, counter} or {verified: false, error}
//   POST /authenticate  {response, challenge, origin, rpID}
//        -> {verified, newCounter, userHandle} or {verified: false, error}
// The public key of every verified registration is kept in memory, by
// credential id, for the later authentications.
'use strict';
const http = require('http');
const { verifyRegistrationResponse, verifyAuthenticationResponse } = require('@simplewebauthn/server');

const credentials = new Map();

async function register(body) {
  const result = await verifyRegistrationResponse({
    response: body.response,
    expectedChallenge: body.challenge,
    expectedOrigin: body.origin,
    expectedRPID: body.rpID,
    requireUserVerification: true,
  });
  if (!result.verified) return { verified: false };
  const credential = result.registrationInfo.credential;
  credentials.set(credential.id, credential);
  return { verified: true, credentialId: credential.id, counter: credential.counter };
}

async function authenticate(body) {
  const credential = credentials.get(body.response.id);
  if (!credential) return { verified: false, error: 'unknown credential' };
  const result = await verifyAuthenticationResponse({
    response: body.response,
    expectedChallenge: body.challenge,
    expectedOrigin: body.origin,
    expectedRPID: body.rpID,
    credential,
    requireUserVerification: true,
  });
  if (result.verified) credential.counter = result.authenticationInfo.newCounter;
  return {
    verified: result.verified,
    newCounter: result.authenticationInfo.newCounter,
    userHandle: body.response.response.userHandle,
  };
}

const routes = { '/register': register, '/authenticate': authenticate };

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    let answer;
    try {
      const route = routes[req.url];
      if (req.method !== 'POST' || !route) answer = { verified: false, error: 'no such route' };
      else answer = await route(JSON.parse(Buffer.concat(chunks).toString('utf8')));
    } catch (e) {
      answer = { verified: false, error: String(e && e.message ? e.message : e) };
    }
    const text = JSON.stringify(answer);
    console.log('ANSWER ' + req.url + ' ' + text);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  });
});

server.listen(0, '127.0.0.1', () => {
  console.log('LISTENING ' + server.address().port);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
