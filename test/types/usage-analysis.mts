// The analysis helpers as an application uses them, ES module and CommonJS
// forms; compiled by tsc with no output.
import { magnitudeResponse, harmonicDistortion, decayTimes, groupDelay,
  type MagnitudeResponse, type HarmonicDistortion, type BandDecay, type GroupDelay } from 'sorvanti/analysis';
import analysis from 'sorvanti/analysis';
import { generateFirLite } from 'sorvanti';

const ir = new Float64Array(131072);
const response: MagnitudeResponse = magnitudeResponse(ir, { sampleRate: 48000, smoothing: 1 / 6,
  targetDb: (freqHz) => (freqHz < 100 ? 3 : 0), normalizeHz: [200, 2000] });
generateFirLite(response.freqs, response.mags, 48000, 8191, 'hann');
magnitudeResponse(ir, { sampleRate: 48000, targetDb: -6, normalizeHz: null, start: 0, end: 4096 });

const distortion: HarmonicDistortion = harmonicDistortion(ir, { sweepLen: 48000, sampleRate: 48000, build: 'basic' });
const secondDb: Float64Array = distortion.harmonics[0].levelDb;
const shrunk: boolean = distortion.harmonics[0].shrunk;
const thd: Float64Array = distortion.thdPercent;
void secondDb; void shrunk; void thd;

const bands: BandDecay[] = decayTimes(ir, { sampleRate: 48000, bands: 'third' });
const t30: number | null = bands[0].t30S;
void t30;
const delay: GroupDelay = analysis.groupDelay(ir, { sampleRate: 48000, fromHz: 100 });
const peak: number = groupDelay(ir, { sampleRate: 48000 }).peakSeconds + delay.seconds[0];
void peak;

// @ts-expect-error sweepLen and sampleRate are required
harmonicDistortion(ir, { sampleRate: 48000 });
// @ts-expect-error the builds are "full" and "basic"
harmonicDistortion(ir, { sweepLen: 48000, sampleRate: 48000, build: 'Basic' });
// @ts-expect-error a T30 may be null
const sure: number = bands[0].t30S;
void sure;
// @ts-expect-error sample arrays are Float64Arrays
decayTimes([0, 1], { sampleRate: 48000 });
