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

// Sweep-aware decay times, the ISO 3382-1 set, harmonics with floors, averaging, correction.
import { averageResponses, correctionTable, type MagnitudeTable } from 'sorvanti/analysis';
const room: BandDecay[] = decayTimes(ir, { sampleRate: 48000, sweepLen: 48000, tailLen: 24000, build: 'basic',
  broadband: true });
const c80: number | null = room[0].c80Db;
const broadCentre: number | null = room[room.length - 1].centreHz;
void c80; void broadCentre;
const measured = harmonicDistortion(ir, { sweepLen: 48000, sampleRate: 48000, startHz: 20, endHz: 20000, tailLen: 24000,
  peakIndex: 2048, floorMarginDb: 6 });
const floor: Float64Array = measured.harmonics[0].floorDb;
const thdN: Float64Array = measured.thdNPercent;
void floor; void thdN;
const averaged: MagnitudeTable = averageResponses([response, response], { method: 'db', weights: [2, 1] });
averageResponses([ir, ir], { method: 'vector', sampleRate: 48000, smoothing: 1 / 3 });
const correction = correctionTable(averaged, { target: -1, fromHz: 40, maxBoostDb: 6 });
correctionTable(correction, { target: response });
generateFirLite(correction.freqs, correction.mags, 48000, 8191, 'hann');
// @ts-expect-error the vector mean needs the sample rate
averageResponses([ir], { method: 'vector' });
// @ts-expect-error the method is "rms", "vector" or "db"
averageResponses([response], { method: 'mean' });
