// An application with no declarations but the package's own: no @types/node,
// no DOM library. Compiled by tsc with no output.
import { getAudioDevices, startSweep, type AbortSignalLike, type AudioDevice, type BufferLike, type CallOptions, type MeasurementProgress } from 'sorvanti';
import * as basic from 'sorvanti/basic';

type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends (<T>() => T extends B ? 1 : 2) ? true : false;
const fallback: Same<AudioDevice['nameRaw'], BufferLike> = true;
const basicFallback: Same<basic.AudioDevice['nameRaw'], BufferLike> = true;
void fallback; void basicFallback;

const [device] = getAudioDevices();
const name: string = device.nameRaw.toString('utf8');
const part: string = device.nameRaw.toString('latin1', 0, 4);
const bytes: Uint8Array = device.nameRaw;
const first: number = device.nameRaw[0] + device.nameRaw.length;
const same: boolean = device.nameRaw.equals(new Uint8Array([0x6c]));
void name; void part; void bytes; void first; void same;

// @ts-expect-error not an encoding of Buffer#toString
device.nameRaw.toString('utf32');

// Without DOM or Node types a signal is the package's AbortSignalLike.
const signalFallback: Same<NonNullable<CallOptions<MeasurementProgress>['signal']>, AbortSignalLike> = true;
void signalFallback;
declare const signal: AbortSignalLike;
void startSweep(device.id, device.id, 1, 0, 1, false, null, { signal, onProgress: (p) => void p.peakDb[0] });
