// The documented outcomes of each function: the exceptions and rejections the
// reference lists (exact texts, each with its class and code), and the shape
// of a result.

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
// startSweep's setup members: a wrong type, a value out of range.
const SETUP = [
  ...['level', 'inputChannel', 'referenceChannel', 'sampleRate', 'startHz', 'endHz', 'tailSec', 'pauseSec', 'seed']
    .map((member) => `options.${member} muss eine Zahl sein`),
  'options.level muss zwischen -120 und -0.5 liegen',
  'options.outputChannels muss ein Array von Kanalnummern sein',
  'options.outputChannels darf nicht leer sein',
  'options.outputChannels muss ganze Zahlen von 1 bis 1024 enthalten',
  'options.outputChannels enthaelt einen Kanal doppelt',
  'options.inputChannel muss eine ganze Zahl von 1 bis 1024 sein',
  'options.referenceChannel muss eine ganze Zahl von 1 bis 1024 sein',
  'options.inputChannel und options.referenceChannel muessen verschieden sein',
  'options.sampleRate muss eine ganze Zahl von 8000 bis 768000 sein',
  'options.startHz muss groesser als 0 und kleiner als endHz sein',
  'options.endHz muss groesser als 0 und hoechstens sampleRate / 2 sein',
  'options.tailSec muss zwischen 0 und 600 liegen',
  'options.pauseSec muss zwischen 0 und 600 liegen',
  'options.seed muss eine ganze Zahl von 0 bis 4294967295 sein',
];
// What only the device can tell.
const REFUSED = [/^Ausgangskanal \d+ nicht vorhanden \(Ausgangskanaele des Geraets: \d+\)$/,
  /^Eingangskanal \d+ nicht vorhanden \(Eingangskanaele des Geraets: \d+\)$/,
  /^Abtastrate \d+ Hz nicht unterstuetzt \(Abtastraten des (Ausgabe|Aufnahme)geraets: [\d, ]+ Hz\)$/];
const HARDWARE = [
  'Hardware-Fehler: Konnte Audio-Stream nicht oeffnen.',
  'Hardware-Fehler: Audio-Stream wurde unterbrochen.',
  'Hardware-Fehler: Audio-Stream reagiert nicht mehr.',
];
const SWEEP_TOO_SHORT = 'Sweep zu kurz fuer die Latenz des Audio-Pfads: die Aufnahme endet, bevor der Sweep ' +
  'zurueckkommt. Ein laengerer Sweep behebt das.';

// The class and the codes each documented text comes with (the README's
// table "Error codes"); a text not listed here is a value error.
const TYPE = ['TypeError', ['ERR_INVALID_ARG_TYPE']];
const CODES = new Map([
  ['A number was expected', TYPE], ['A boolean was expected', TYPE], ['A string was expected', TYPE],
  ['Invalid argument', ['Error', ['ERR_INVALID_ARG_TYPE']]],
  ...['samples', 'fir', 'freqs', 'mags'].map((name) => [notFloat64(name), TYPE]),
  [OPTIONS[0], TYPE], [OPTIONS[1], TYPE],
  // The caller's own getter: its exception passes through as it is.
  ['getter called', ['Error', [undefined]]],
  [OUT_OF_MEMORY, ['Error', ['ERR_OUT_OF_MEMORY']]],
  [HARDWARE[0], ['Error', ['ERR_AUDIO_DEVICE_OPEN', 'ERR_AUDIO_DEVICE_UNKNOWN']]],
  [HARDWARE[1], ['Error', ['ERR_AUDIO_STREAM_INTERRUPTED']]],
  [HARDWARE[2], ['Error', ['ERR_AUDIO_STREAM_STALLED']]],
  [SWEEP_TOO_SHORT, ['Error', ['ERR_SWEEP_TOO_SHORT']]],
  ['Messung abgebrochen.', ['Error', ['ABORT_ERR']]],
  ['Berechnung abgebrochen.', ['Error', ['ABORT_ERR']]],
  // The stream's backend and buffer.
  [API[0], TYPE], [API[1], ['Error', ['ERR_AUDIO_API_UNKNOWN']]],
  [BUFFER[0], TYPE], [BUFFER[1], ['RangeError', ['ERR_OUT_OF_RANGE']]],
  [API_UNAVAILABLE, ['Error', ['ERR_AUDIO_API_UNAVAILABLE']]],
  // startSweep's setup: its types, then its ranges.
  ...SETUP.map((text) => [text, / muss (eine Zahl|ein Array von Kanalnummern) sein$/.test(text)
    ? TYPE : ['RangeError', ['ERR_OUT_OF_RANGE']]]),
]);
const PATTERN_CODES = [
  [REFUSED[0], ['Error', ['ERR_AUDIO_CHANNEL_UNSUPPORTED']]],
  [REFUSED[1], ['Error', ['ERR_AUDIO_CHANNEL_UNSUPPORTED']]],
  [REFUSED[2], ['Error', ['ERR_AUDIO_RATE_UNSUPPORTED']]],
];

// Why an error of a documented text is not what the table says, or null.
export function wrongClassOrCode(error) {
  const [type, codes] = CODES.get(error.message) ??
    PATTERN_CODES.find(([pattern]) => pattern.test(error.message))?.[1] ?? ['Error', ['ERR_INVALID_ARG_VALUE']];
  if (error.constructor.name !== type) return `${error.constructor.name} instead of ${type}`;
  if (!codes.includes(error.code)) return `code ${error.code} instead of ${codes.join(' or ')}`;
  return null;
}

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
      exception: [...HOST, notFloat64('fir'), OUT_OF_MEMORY, ...OPTIONS, ...SETUP, ...API, ...BUFFER],
      rejection: ['durationSec muss > 0 sein', 'Sweep ist leer', 'durationSec ist zu gross', ...HARDWARE, ...REFUSED,
        SWEEP_TOO_SHORT, OUT_OF_MEMORY, 'Messung abgebrochen.', API_UNAVAILABLE],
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
      exception: [...HOST, OUT_OF_MEMORY, ...OPTIONS, ...SETUP, ...API, ...BUFFER],
      rejection: ['durationSec ist zu gross', ...HARDWARE, ...REFUSED, SWEEP_TOO_SHORT, OUT_OF_MEMORY,
        'Messung abgebrochen.', API_UNAVAILABLE],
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
