// One-shot crypto peer built on node-forge, independent of OpenSSL: reads a
// JSON array of operations on stdin and writes a JSON array of results on
// stdout, one result per operation, in order. Bytes travel as standard base64;
// RSA keys as base64 of PKCS #1 DER (RSAPublicKey / RSAPrivateKey).
'use strict';
const forge = require('node-forge');

const b64 = (bytes) => forge.util.encode64(bytes);
const unb64 = (text) => forge.util.decode64(text);
const sha1Oaep = () => ({ md: forge.md.sha1.create(), mgf1: { md: forge.md.sha1.create() } });

function publicKeyOf(text) {
  return forge.pki.publicKeyFromAsn1(forge.asn1.fromDer(unb64(text)));
}
function privateKeyOf(text) {
  return forge.pki.privateKeyFromAsn1(forge.asn1.fromDer(unb64(text)));
}

const operations = {
  keygen({ bits }) {
    const pair = forge.pki.rsa.generateKeyPair({ bits, e: 0x10001 });
    return {
      publicKey: b64(forge.asn1.toDer(forge.pki.publicKeyToRSAPublicKey(pair.publicKey)).getBytes()),
      privateKey: b64(forge.asn1.toDer(forge.pki.privateKeyToAsn1(pair.privateKey)).getBytes()),
    };
  },
  aesEcbEncrypt({ key, plaintext }) {
    const cipher = forge.cipher.createCipher('AES-ECB', unb64(key));
    cipher.start();
    cipher.update(forge.util.createBuffer(unb64(plaintext)));
    if (!cipher.finish()) throw new Error('AES-ECB encryption failed');
    return { ciphertext: b64(cipher.output.getBytes()) };
  },
  rsaOaepEncrypt({ publicKey, plaintext }) {
    return { ciphertext: b64(publicKeyOf(publicKey).encrypt(unb64(plaintext), 'RSA-OAEP', sha1Oaep())) };
  },
  rsaOaepDecrypt({ privateKey, ciphertext }) {
    return { plaintext: b64(privateKeyOf(privateKey).decrypt(unb64(ciphertext), 'RSA-OAEP', sha1Oaep())) };
  },
  sha256({ data }) {
    const md = forge.md.sha256.create();
    md.update(unb64(data));
    return { digest: b64(md.digest().getBytes()) };
  },
};

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const results = JSON.parse(input).map((request) => {
    try {
      const operation = operations[request.op];
      if (!operation) throw new Error('unknown operation ' + request.op);
      return operation(request);
    } catch (error) {
      return { error: String(error && error.message ? error.message : error) };
    }
  });
  process.stdout.write(JSON.stringify(results) + '\n');
});
