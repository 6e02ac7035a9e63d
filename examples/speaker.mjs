// The main job's part for loudspeaker designers: the microphone's calibration
// file, the response as an FRD file, and the impedance mode (ZMA file,
// Thiele/Small parameters and a plot).
import fs from 'node:fs/promises';
import path from 'node:path';
import { parseCalibration, magnitudeResponse, impedance, thieleSmall, toFrd, toZma } from 'sorvanti/analysis';
import { writeImpedancePicture } from './plot.mjs';

/** The calibration file at `file`, parsed; `fail` reports a file that cannot be read or parsed. */
export async function readCalibrationFile(file, fail) {
  let text;
  try {
    text = await fs.readFile(file, 'utf8');
  } catch (error) {
    fail(`--calibration: cannot read ${file}: ${error.message}`);
  }
  try {
    return parseCalibration(text);
  } catch (error) {
    fail(`--calibration ${file}: ${error.message}`);
  }
}

/**
 * `out/response.frd`: the response of the picture's window, 1/24-octave
 * smoothed from 20 Hz to 20 kHz, its phase with the delay to the peak taken
 * out, calibrated when a calibration was given. Returns the path.
 */
export async function writeResponseFrd(outDir, ir, sampleRate, window, calibration) {
  const response = magnitudeResponse(ir, { sampleRate, start: window.start, end: window.end, smoothing: 1 / 24,
    pointsPerOctave: 48, toHz: Math.min(20000, sampleRate / 2), phase: true, ...(calibration ? { calibration } : {}) });
  const file = path.join(outDir, 'response.frd');
  await fs.writeFile(file, toFrd(response));
  return file;
}

/** The impedance of a two-channel measurement; `fail` when the reference channel is missing. */
export function measuredImpedance(result, referenceOhms, sampleRate, fail) {
  if (!result.ref) fail('--impedance needs an input device with two channels: input 2 is the reference');
  return impedance(result.mic, result.ref, { sampleRate, referenceOhms });
}

const describeParameters = (ts) => `Re ${ts.reOhms.toFixed(2)} ohms, fs ${ts.fsHz.toFixed(2)} Hz, ` +
  `Qms ${ts.qms.toFixed(3)}, Qes ${ts.qes.toFixed(3)}, Qts ${ts.qts.toFixed(3)}` +
  (ts.leMh === null ? '' : `, Le ${ts.leMh.toFixed(3)} mH`);

// The points where the impedance is finite: where the inputs differ.
function finitePoints(z) {
  const keep = [...z.freqs.keys()].filter((i) => Number.isFinite(z.ohms[i]) && Number.isFinite(z.phaseDeg[i]));
  const pick = (values) => Float64Array.from(keep, (i) => values[i]);
  return { freqs: pick(z.freqs), ohms: pick(z.ohms), phaseDeg: pick(z.phaseDeg) };
}

/**
 * Writes `impedance.zma` and the plot `impedance.svg`/`.png` to `outDir` and
 * prints the Thiele/Small parameters, or why there are none. `fail` when the
 * two inputs are the same at every frequency (no driver in the path).
 */
export async function writeImpedanceFiles(outDir, measured, { title, subtitle }, fail) {
  const z = finitePoints(measured);
  if (z.freqs.length === 0) fail('no impedance: input 1 and input 2 carry the same signal (is the driver connected?)');
  if (z.freqs.length < measured.freqs.length) {
    console.warn(`warning: input 1 and input 2 are the same at ${measured.freqs.length - z.freqs.length} frequencies: ` +
      'no impedance there');
  }
  let parameters = null;
  try {
    parameters = thieleSmall(z);
    console.log(`Thiele/Small: ${describeParameters(parameters)} (fit of the driver model)`);
  } catch (error) {
    console.log(`no Thiele/Small parameters: ${error.message}`);
  }
  await fs.mkdir(outDir, { recursive: true });
  const zmaPath = path.join(outDir, 'impedance.zma');
  await fs.writeFile(zmaPath, toZma(z));
  const picture = await writeImpedancePicture(path.join(outDir, 'impedance'), {
    z, title, subtitle: parameters ? `${subtitle} · ${describeParameters(parameters)}` : subtitle });
  for (const file of [zmaPath, picture.svgPath, picture.pngPath]) console.log(`wrote ${file}`);
}
