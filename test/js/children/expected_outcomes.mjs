// The documented outcomes of each function: the exceptions and rejections the
// reference lists (exact texts), and the shape of a result.

// Node-API's own messages for a failed argument read.
const HOST = ['A number was expected', 'A boolean was expected', 'A string was expected', 'Invalid argument'];
const OUT_OF_MEMORY = 'Nicht genug Speicher fuer die Berechnung.';
const notFloat64 = (name) => `${name} muss ein Float64Array sein`;
// The options of the long calls: members of the wrong kind, an aborted
// signal, and an exception from a getter of the options object itself.
const OPTIONS = ['options.signal muss ein AbortSignal sein', 'options.onProgress muss eine Funktion sein',
  'getter called'];
// The stream's backend and buffer: a wrong kind, an unknown name, a backend
// without devices (none of the values tried names a backend of this build).
const API = ['options.api muss ein String sein',
  'options.api muss eine der eingebauten Audio-Schnittstellen sein: alsa, jack, pulse'];
const BUFFER = ['options.bufferFrames muss eine Zahl sein',
  'options.bufferFrames muss eine Zweierpotenz von 64 bis 16384 sein'];
const API_UNAVAILABLE = 'Audio-Schnittstelle nicht verfuegbar: kein Server erreichbar oder keine Geraete';
const HARDWARE = [
  'Hardware-Fehler: Konnte Audio-Stream nicht oeffnen.',
  'Hardware-Fehler: Audio-Stream wurde unterbrochen.',
  'Hardware-Fehler: Audio-Stream reagiert nicht mehr.',
];

const common = {
  getAudioDevices: { exception: [...API, API_UNAVAILABLE, 'getter called'], rejection: [] },
  computeWavelet: {
    exception: [...HOST, notFloat64('samples'), ...OPTIONS],
    rejection: ['sampleRate muss > 0 sein', 'sampleRate ist zu gross', 'Signal ist zu lang', OUT_OF_MEMORY,
      'Berechnung abgebrochen.'],
  },
};

export const EXPECTED = {
  full: {
    ...common,
    startSweep: {
      exception: [...HOST, notFloat64('fir'), OUT_OF_MEMORY, ...OPTIONS, ...API, ...BUFFER],
      rejection: ['durationSec muss > 0 sein', 'Sweep ist leer', 'durationSec ist zu gross', ...HARDWARE, OUT_OF_MEMORY,
        'Messung abgebrochen.', API_UNAVAILABLE],
    },
    generateFirLite: {
      exception: [...HOST, notFloat64('freqs'), notFloat64('mags'), 'sampleRate muss > 0 sein',
        'freqs und mags muessen gleich lang sein', 'nextPowerOf2: overflow', 'numTaps muss <= 4194303 sein', OUT_OF_MEMORY],
      rejection: [],
    },
  },
  basic: {
    ...common,
    startSweep: {
      exception: [...HOST, OUT_OF_MEMORY, ...OPTIONS, ...API, ...BUFFER],
      rejection: ['durationSec ist zu gross', ...HARDWARE, OUT_OF_MEMORY, 'Messung abgebrochen.', API_UNAVAILABLE],
    },
    generateFirLite: {
      exception: [...HOST, notFloat64('freqs'), notFloat64('mags'), 'numTaps muss <= 8388608 sein', OUT_OF_MEMORY],
      rejection: [],
    },
  },
};

const DEVICE_KEYS = ['id', 'nameRaw', 'inputChannels', 'outputChannels', 'isDefaultOutput', 'isDefaultInput'];
const WAVELET_KEYS = ['z', 'times', 'freqs', 'numFreqs', 'numTimes'];
const FIR_KEYS = ['fir', 'iirBass', 'sampleRate', 'numTaps', 'crossoverFreq', 'hybridMode'];
const METADATA_KEYS = ['firDelay', 'preRoll', 'postRoll', 'sweepLen', 'sampleRate', 'warned'];

const isSamples = (value) => value instanceof Float64Array && value.byteOffset === 0 &&
  value.buffer.byteLength === 8 * value.length;
const sameKeys = (value, keys) => JSON.stringify(Object.keys(value)) === JSON.stringify(keys);

// null when the value is a result of the documented shape, else what is wrong.
export function checkResult(build, fn, value) {
  switch (fn) {
    case 'getAudioDevices':
      return Array.isArray(value) && value.every((device) => sameKeys(device, DEVICE_KEYS))
        ? null : 'device listing of another shape';
    case 'startSweep': {
      if (value === null || typeof value !== 'object' || !isSamples(value.mic)) return 'measurement without "mic"';
      const keys = ['mic', ...('ref' in value ? ['ref'] : []), ...(build.basic ? [] : METADATA_KEYS)];
      if (!sameKeys(value, keys)) return `measurement keys ${Object.keys(value)}`;
      return 'ref' in value && !(isSamples(value.ref) && value.ref.length === value.mic.length)
        ? '"ref" not like "mic"' : null;
    }
    case 'computeWavelet':
      if (value === null || typeof value !== 'object' || !sameKeys(value, WAVELET_KEYS)) return 'wavelet map of another shape';
      if (!isSamples(value.z) || !isSamples(value.times) || !isSamples(value.freqs)) return 'wavelet arrays not Float64Arrays';
      return value.numFreqs === 80 && value.freqs.length === 80 && value.times.length === value.numTimes &&
        value.z.length === 80 * value.numTimes ? null : 'wavelet sizes inconsistent';
    case 'generateFirLite':
      if (build.basic) return isSamples(value) ? null : 'basic design not a Float64Array';
      if (value === null || typeof value !== 'object' || !sameKeys(value, FIR_KEYS)) return 'design of another shape';
      return isSamples(value.fir) && value.fir.length === value.numTaps && value.numTaps % 2 === 1 &&
        isSamples(value.iirBass) && [0, 10].includes(value.iirBass.length) ? null : 'design arrays inconsistent';
    default:
      return `unknown function ${fn}`;
  }
}
