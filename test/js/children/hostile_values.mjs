// Every kind of JavaScript value a caller might pass by mistake, each made
// fresh per call (some of them, detached buffers for one, cannot be reused).
// `rng` is a seeded generator, so a run is reproducible.

export function makeRng(seed) {
  // mulberry32: small, fast, and good enough to pick cases.
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (list) => list[next.int(list.length)];
  return next;
}

const TYPED = [
  Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array,
  Uint32Array, Float32Array, Float64Array, BigInt64Array, BigUint64Array,
];

function fill(array, rng) {
  const big = typeof array[0] === 'bigint' || array instanceof BigInt64Array || array instanceof BigUint64Array;
  for (let i = 0; i < array.length; i++) {
    array[i] = big ? BigInt(rng.int(1000) - 500) : (rng() * 2 - 1) * 1000;
  }
  return array;
}

// A view whose last element is the last byte of its buffer, so reading one
// element too far leaves the allocation (and trips AddressSanitizer).
function viewAtOffset(Type, offsetBytes, length, rng) {
  const buffer = new ArrayBuffer(offsetBytes + length * Type.BYTES_PER_ELEMENT);
  return fill(new Type(buffer, offsetBytes, length), rng);
}

function detached(Type, length) {
  const array = new Type(length);
  structuredClone(array.buffer, { transfer: [array.buffer] });
  return array;
}

function shared(Type, length, rng) {
  return fill(new Type(new SharedArrayBuffer(length * Type.BYTES_PER_ELEMENT)), rng);
}

function shrunkResizable(length, rng) {
  const buffer = new ArrayBuffer(length * 8, { maxByteLength: length * 16 });
  const view = fill(new Float64Array(buffer), rng);  // tracks the buffer's length
  buffer.resize(Math.floor(length / 2) * 8);
  return view;
}

function sparseHugeArray() {
  const array = [];
  array.length = 2 ** 32 - 1;
  return array;
}

class SubclassedFloat64Array extends Float64Array {}

// name -> factory(rng). Numbers come first; the sweep over kinds below
// covers every entry for every argument position.
export const KINDS = {
  'undefined': () => undefined,
  'null': () => null,
  'true': () => true,
  'false': () => false,
  'empty string': () => '',
  'string': () => 'hann',
  'numeric string': () => '48000',
  'string with NUL and lone surrogate': () => 'ha\u0000nn\ud800',
  'long string': () => 'x'.repeat(1 << 20),
  'symbol': () => Symbol('s'),
  'plain object': () => ({}),
  'object with throwing valueOf': () => ({ valueOf() { throw new Error('valueOf called'); } }),
  'object with throwing getters': () => ({
    get signal() { throw new Error('getter called'); },
    get onProgress() { throw new Error('getter called'); },
  }),
  'AbortSignal': () => new AbortController().signal,
  'aborted AbortSignal': () => AbortSignal.abort(),
  'array-like object': () => ({ length: 4, 0: 1, 1: 2, 2: 3, 3: 4 }),
  'function': () => () => 1,
  'proxy of Float64Array': () => new Proxy(new Float64Array(8), {}),
  'Date': () => new Date(0),
  'empty plain array': () => [],
  'plain array of numbers': () => [1, 2, 3, 4],
  'plain array with NaN': () => [NaN, 1],
  'sparse array of length 2^32-1': sparseHugeArray,
  'BigInt 1n': () => 1n,
  'BigInt 2^64': () => 2n ** 64n,
  'NaN': () => NaN,
  '+Infinity': () => Infinity,
  '-Infinity': () => -Infinity,
  '-0': () => -0,
  '0': () => 0,
  '1': () => 1,
  '0.5': () => 0.5,
  '-1': () => -1,
  '-2^31': () => -(2 ** 31),
  '2^31-1': () => 2 ** 31 - 1,
  '2^31': () => 2 ** 31,
  '2^32': () => 2 ** 32,
  '2^32+7': () => 2 ** 32 + 7,
  '2^53': () => 2 ** 53,
  '1e308': () => 1e308,
  '-1e308': () => -1e308,
  'Number.MIN_VALUE': () => Number.MIN_VALUE,
  'ArrayBuffer': () => new ArrayBuffer(64),
  'DataView': () => new DataView(new ArrayBuffer(64)),
  'Buffer': () => Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]),
  ...Object.fromEntries(TYPED.map((Type) => [`${Type.name}(9)`, (rng) => fill(new Type(9), rng)])),
  ...Object.fromEntries(TYPED.filter((T) => T.BYTES_PER_ELEMENT === 1 || T.BYTES_PER_ELEMENT === 2)
    .map((Type) => [`${Type.name} at odd offset`, (rng) => viewAtOffset(Type, Type.BYTES_PER_ELEMENT === 1 ? 3 : 2, 7, rng)])),
  ...Object.fromEntries([Int32Array, Float32Array].map((Type) => [`${Type.name} at offset 4`, (rng) => viewAtOffset(Type, 4, 7, rng)])),
  'Float64Array at offset 8': (rng) => viewAtOffset(Float64Array, 8, 33, rng),
  'empty Float64Array': () => new Float64Array(0),
  'Float64Array of one sample': () => new Float64Array([0.25]),
  'Float64Array with NaN and infinities': () => new Float64Array([NaN, Infinity, -Infinity, 1, -0, 1e308, -1e308, 5e-324]),
  'Float64Array subclass': (rng) => fill(new SubclassedFloat64Array(12), rng),
  'detached Float64Array': () => detached(Float64Array, 16),
  'detached Float32Array': () => detached(Float32Array, 16),
  'SharedArrayBuffer Float64Array': (rng) => shared(Float64Array, 20, rng),
  'SharedArrayBuffer Int16Array': (rng) => shared(Int16Array, 20, rng),
  'shrunk resizable Float64Array': (rng) => shrunkResizable(24, rng),
  'long Float64Array (2^21)': (rng) => fill(new Float64Array(1 << 21), rng),
  'long Float32Array (2^21)': () => new Float32Array(1 << 21),
  'long plain array (2^20)': () => new Array(1 << 20).fill(0.5),
};

export const KIND_NAMES = Object.keys(KINDS);
