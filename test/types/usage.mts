// What an application writes against the package's declarations; compiled by
// tsc with no output. The @ts-expect-error lines are uses the types must refuse.
import sorvanti, {
  getAudioDevices, startSweep, computeWavelet, generateFirLite,
  type AudioDevice, type MeasurementResult, type WaveletMap, type FirDesign, type MeasurementProgress, type CallOptions,
  type AudioDeviceWithRates, type MeasurementSetup, type SorvantiError, type SorvantiErrorCode,
} from 'sorvanti';
import * as basic from 'sorvanti/basic';

// True only when A and B are the same type, not merely assignable both ways.
type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends (<T>() => T extends B ? 1 : 2) ? true : false;
// With @types/node (this project has them) a device name is Node's Buffer itself.
const nodeBuffer: Same<AudioDevice['nameRaw'], Buffer> = true;
const basicNodeBuffer: Same<basic.AudioDevice['nameRaw'], Buffer> = true;
void nodeBuffer; void basicNodeBuffer;

const devices: AudioDevice[] = getAudioDevices();
const pulseDevices: AudioDevice[] = getAudioDevices({ api: 'pulse' });
// @ts-expect-error backends by RtAudio's lower-case names
getAudioDevices({ api: 'PulseAudio' });
void pulseDevices;
const output = devices.find((device) => device.isDefaultOutput);
const name: string = output ? output.nameRaw.toString('utf8') : '';
const channels: number = (output?.inputChannels ?? 0) + (output?.outputChannels ?? 0);
void name; void channels;
const withRates: AudioDeviceWithRates[] = getAudioDevices({ sampleRates: true });
const rates: number[] = withRates[0].sampleRates;
const preferred: number = withRates[0].preferredSampleRate;
void rates; void preferred;
// @ts-expect-error the rates come only with sampleRates: true
void getAudioDevices()[0].sampleRates;
const basicRates: number[] = basic.getAudioDevices({ sampleRates: true })[0].sampleRates;
void basicRates;

const design: FirDesign = generateFirLite(
  new Float64Array([20, 1000, 20000]), new Float64Array([3, 0, -2]), 48000, 1025, 'hann');
const taps: Float64Array = design.fir;
const bass: Float64Array = design.iirBass;
const hybrid: boolean = design.hybridMode;
generateFirLite(new Float64Array(0), new Float64Array(0), 48000, 511, 'Blackman', 120, false, 6);
void bass; void hybrid;

async function measure(id: number): Promise<void> {
  const result: MeasurementResult = await startSweep(id, id, 1.0, 0, 2, true, taps);
  const reference: Float64Array | undefined = result.ref;
  const delay: number = result.firDelay + result.preRoll + result.postRoll + result.sweepLen;
  const warned: boolean = result.warned;
  void reference; void delay; void warned;
  await sorvanti.startSweep(id, id, 0.5, 5, 1, false);
  const controller = new AbortController();
  // With @types/node the signal is Node's AbortSignal itself.
  const nodeSignal: Same<NonNullable<CallOptions<MeasurementProgress>['signal']>, AbortSignal> = true;
  void nodeSignal;
  await startSweep(id, id, 1.0, 0, 1, true, null, {
    signal: controller.signal,
    onProgress: (p: MeasurementProgress) => {
      const level: number = p.peakDb[0] + p.clipped[0] + p.dropouts + p.framesDone / p.framesTotal;
      if (p.phase === 'processing' && level > 0) controller.abort();
    },
  });
  await startSweep(id, id, 1.0, 0, 1, true, null, { api: 'alsa', bufferFrames: 4096, signal: controller.signal });
  // @ts-expect-error buffer sizes are powers of two from 64 to 16384
  await startSweep(id, id, 1.0, 0, 1, true, null, { bufferFrames: 1000 });
  await basic.startSweep(id, id, 1.0, 0, 1, false, undefined, { api: 'jack', bufferFrames: 256 });
  await computeWavelet(new Float64Array(8), 48000, { onProgress: ({ fractionDone }) => void fractionDone });
  const setup: MeasurementSetup = {
    level: -20, outputChannels: [2], inputChannel: 2, referenceChannel: 1, sampleRate: 96000,
    startHz: 20, endHz: 40000, tailSec: 3, pauseSec: 1.5, seed: 42,
  };
  const measured: MeasurementResult = await startSweep(id, id, 1.0, 0, 1, true, null, { ...setup, signal: controller.signal });
  void measured.sampleRate;
  await basic.startSweep(id, id, 1.0, 2, 1, false, null, { seed: 7, level: -6 });
  // @ts-expect-error output channels are a list
  await startSweep(id, id, 1.0, 0, 1, false, null, { outputChannels: 2 });
  // @ts-expect-error a level is a number of dB
  await startSweep(id, id, 1.0, 0, 1, false, null, { level: '-6 dB' });
  await basic.startSweep(id, id, 1.0, 0, 1, false, undefined, { signal: controller.signal });
  // @ts-expect-error onProgress is a function
  await computeWavelet(new Float64Array(8), 48000, { onProgress: 5 });
  // @ts-expect-error a measurement's phases are named
  startSweep(id, id, 1, 0, 1, false, null, { onProgress: (p) => { const bad: 'idle' = p.phase; void bad; } });

  const map: WaveletMap = await computeWavelet(result.mic, result.sampleRate);
  const level: number = map.z[0 * map.numTimes + 0] + map.freqs[map.numFreqs - 1] + map.times[0];
  void level;

  const plain: basic.BasicMeasurementResult = await basic.startSweep(id, id, 1.0, 0, 1, false);
  const basicTaps: Float64Array = basic.generateFirLite(
    new Float64Array([100]), new Float64Array([1]), 48000, 1024, 'hamming', 150);
  const basicMap: basic.WaveletMap = await basic.computeWavelet(plain.mic, 48000);
  void basicTaps; void basicMap;

  // @ts-expect-error the basic result has no metadata
  void plain.firDelay;
  // @ts-expect-error the basic design returns bare taps
  void basicTaps.fir;
  // @ts-expect-error the basic build has no hybridMode argument
  basic.generateFirLite(new Float64Array(0), new Float64Array(0), 48000, 3, 'hann', 150, true);
  // @ts-expect-error the basic build takes no FIR
  await basic.startSweep(id, id, 1.0, 0, 1, false, taps);
  // @ts-expect-error recordRef is required
  await startSweep(id, id, 1.0, 0, 1);
  // @ts-expect-error sample arrays are Float64Arrays
  await computeWavelet([0, 1, 0], 48000);
  // @ts-expect-error a promise, not the map itself
  const notAwaited: WaveletMap = computeWavelet(result.mic, 48000);
  void notAwaited;
}
void measure;

// An application branches on the code and words the message itself.
export function explain(error: SorvantiError): string {
  switch (error.code) {
    case 'ERR_AUDIO_DEVICE_UNKNOWN': return 'The interface is not connected.';
    case 'ERR_SWEEP_TOO_SHORT': return 'Choose a longer sweep.';
    case 'ERR_BINARY_DAMAGED': return 'Reinstall the application.';
    default: return error.message;
  }
}
const basicCode: basic.SorvantiErrorCode = 'ABORT_ERR';
// @ts-expect-error codes are the declared ones
const unknownCode: SorvantiErrorCode = 'ERR_AUDIO_BUSY';
void basicCode; void unknownCode;
