// The CRC-64 that OSS and COS state for a whole object (x-oss-hash-crc64ecma, x-cos-hash-crc64ecma):
// the ECMA-182 polynomial, reflected, all ones as start value and final xor, written as a decimal text.
// Each 64-bit value is kept in two 32-bit halves (a BigInt per byte would take seconds for a test's
// object), and eight bytes are folded in at once through eight tables.
'use strict';

const POLY_HI = 0xC96C5795;
const POLY_LO = 0xD7870F42;
const HI = [];
const LO = [];
for (let k = 0; k < 8; ++k) {
  HI.push(new Uint32Array(256));
  LO.push(new Uint32Array(256));
}
for (let i = 0; i < 256; ++i) {
  let hi = 0;
  let lo = i;
  for (let bit = 0; bit < 8; ++bit) {
    const odd = lo & 1;
    lo = ((lo >>> 1) | ((hi & 1) << 31)) >>> 0;
    hi >>>= 1;
    if (odd) {
      hi = (hi ^ POLY_HI) >>> 0;
      lo = (lo ^ POLY_LO) >>> 0;
    }
  }
  HI[0][i] = hi;
  LO[0][i] = lo;
}
for (let k = 1; k < 8; ++k) {
  for (let i = 0; i < 256; ++i) {
    const hi = HI[k - 1][i];
    const lo = LO[k - 1][i];
    LO[k][i] = (((lo >>> 8) | (hi << 24)) ^ LO[0][lo & 0xFF]) >>> 0;
    HI[k][i] = ((hi >>> 8) ^ HI[0][lo & 0xFF]) >>> 0;
  }
}
const [H0, H1, H2, H3, H4, H5, H6, H7] = HI;
const [L0, L1, L2, L3, L4, L5, L6, L7] = LO;

function crc64(data) {
  let hi = 0xFFFFFFFF;
  let lo = 0xFFFFFFFF;
  let i = 0;
  for (const whole = data.length - (data.length % 8); i < whole; i += 8) {
    const a = (lo ^ (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (data[i + 3] << 24))) >>> 0;
    const b = (hi ^ (data[i + 4] | (data[i + 5] << 8) | (data[i + 6] << 16) | (data[i + 7] << 24))) >>> 0;
    lo = (L7[a & 0xFF] ^ L6[(a >>> 8) & 0xFF] ^ L5[(a >>> 16) & 0xFF] ^ L4[a >>> 24] ^
          L3[b & 0xFF] ^ L2[(b >>> 8) & 0xFF] ^ L1[(b >>> 16) & 0xFF] ^ L0[b >>> 24]) >>> 0;
    hi = (H7[a & 0xFF] ^ H6[(a >>> 8) & 0xFF] ^ H5[(a >>> 16) & 0xFF] ^ H4[a >>> 24] ^
          H3[b & 0xFF] ^ H2[(b >>> 8) & 0xFF] ^ H1[(b >>> 16) & 0xFF] ^ H0[b >>> 24]) >>> 0;
  }
  for (; i < data.length; ++i) {
    const index = (lo ^ data[i]) & 0xFF;
    lo = (((lo >>> 8) | (hi << 24)) ^ L0[index]) >>> 0;
    hi = ((hi >>> 8) ^ H0[index]) >>> 0;
  }
  return ((BigInt(~hi >>> 0) << 32n) | BigInt(~lo >>> 0)).toString();
}

module.exports = { crc64 };
