import { test, } from 'node:test';
import assert from 'node:assert/strict';
import { builds, startJack, stopJack, LOOPBACK_ID } from './support.mjs';

const KEYS = ['id', 'nameRaw', 'inputChannels', 'outputChannels', 'isDefaultOutput', 'isDefaultInput'];

test('without an audio server', async (t) => {
  stopJack();
  for (const { name, addon } of builds) {
    await t.test(`${name}: lists no devices and throws nothing`, () => {
      assert.deepEqual(addon.getAudioDevices(), []);
    });
  }
});

test('on the loopback server', async (t) => {
  startJack();
  t.after(stopJack);
  for (const { name, addon } of builds) {
    await t.test(`${name}: one loopback device with raw name, channels, defaults, RtAudio id`, () => {
      const devices = addon.getAudioDevices();
      assert.equal(devices.length, 1);
      const [device] = devices;
      assert.deepEqual(Object.keys(device), KEYS);
      assert.ok(Buffer.isBuffer(device.nameRaw));
      assert.equal(device.nameRaw.toString('latin1'), 'loopback');
      assert.equal(device.nameRaw.length, 8);
      assert.equal(device.id, LOOPBACK_ID); // an id, not the array position 0
      assert.equal(device.inputChannels, 2);
      assert.equal(device.outputChannels, 2);
      assert.equal(device.isDefaultOutput, true);
      assert.equal(device.isDefaultInput, true);
    });
    await t.test(`${name}: arguments are ignored and listings repeat`, () => {
      const plain = addon.getAudioDevices();
      assert.deepEqual(addon.getAudioDevices(1, 'x', null, {}), plain);
      assert.deepEqual(addon.getAudioDevices(), plain);
    });
  }
});
