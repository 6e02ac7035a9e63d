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

// The designer's part.
import { impedance, thieleSmall, parseCalibration, toFrd, toZma, parseFrd, waterfall,
  type ThieleSmall, type Waterfall, type MagnitudeResponseWithPhase } from 'sorvanti/analysis';
const calibration = parseCalibration('"Sens Factor =-1.37dB"\n20 0.5\n20000 -1\n');
const sensitivity: number | null = calibration.sensitivityDb;
void sensitivity;
const withPhase: MagnitudeResponseWithPhase = magnitudeResponse(ir, { sampleRate: 48000, phase: true, calibration,
  gate: { startSec: 0.04, lengthSec: 0.005 } });
const frd: string = toFrd(withPhase);
const table = parseFrd(frd);
magnitudeResponse(ir, { sampleRate: 48000, fdwCycles: 15, calibration: { freqs: table.freqs, db: table.mags } });
const z = impedance(ir, ir, { sampleRate: 48000, referenceOhms: 10 });
const zma: string = toZma(z);
const ts: ThieleSmall = thieleSmall(z, { method: 'classic', addedMassG: 10, massLoaded: z, coneAreaCm2: 130 });
const vas: number | undefined = ts.vasLiters;
void zma; void vas;
const csd: Waterfall = waterfall(ir, { sampleRate: 48000, slices: 41 });
void csd.levelsDb;
// @ts-expect-error without phase: true there is no phaseDeg
void magnitudeResponse(ir, { sampleRate: 48000 }).phaseDeg;
// @ts-expect-error referenceOhms is required
impedance(ir, ir, { sampleRate: 48000 });
// @ts-expect-error the methods are "fit" and "classic"
thieleSmall(z, { method: 'small' });
