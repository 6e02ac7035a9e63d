// One listing and one short measurement of one build, for
// backend_quiet.test.mjs: prints one JSON line with what the caller saw, while
// the test reads what the process wrote to standard error.
//   node list_and_measure.mjs BUILD_PATH DEVICE_ID
import { createRequire } from 'node:module';

const addon = createRequire(import.meta.url)(process.argv[2]);
const id = Number(process.argv[3]);
const devices = addon.getAudioDevices().map((device) => device.id);
addon.startSweep(id, id, 0.1, 0, 1, false).then(
  (result) => console.log(JSON.stringify({ devices, outcome: result.mic.length })),
  (error) => console.log(JSON.stringify({ devices, outcome: error.message })));
