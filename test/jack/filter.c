// A known system for the audio tests: a JACK client that sits between the
// loopback's capture ports and ports of its own, which RtAudio lists as a
// device named after the client. Channel 1 goes through the system, channel 2
// passes unchanged, so a measurement with recordRef gets the system in "mic"
// and the bare loopback in "ref".
//
//   filter NAME SOURCE poly A2 A3               y = x + A2 x^2 + A3 x^3
//   filter NAME SOURCE biquad B0 B1 B2 A1 A2    y[n] = B0 x[n] + B1 x[n-1] + B2 x[n-2]
//                                                      - A1 y[n-1] - A2 y[n-2]
//   filter NAME SOURCE driver R RE LE FS QMS QES
//       the voltage across a loudspeaker driver fed through a series resistor
//       of R ohms: H = Z / (R + Z), Z = RE + s LE + the motional impedance, a
//       parallel RLC (Res, Cmes, Lces) with resonance FS Hz, QMS and QES; by
//       the bilinear transform prewarped at FS, so the digital Z at f is the
//       analog one at FS tan(pi f / rate) / tan(pi FS / rate)
//   filter NAME SOURCE dcpoly C A2 A3           y = C + x + A2 x^2 + A3 x^3: a static offset
//   filter NAME SOURCE modes NOISE F T60 A ...  y = x + sum of decaying modes + noise: each
//                                               triple adds A r^n sin(w (n + 1)) to the
//                                               impulse response, w = 2 pi F / rate and r
//                                               falling 60 dB in T60 seconds; NOISE is the
//                                               rms of Gaussian white noise added (seed fixed)
//   filter NAME SOURCE decay T60                a reverberant tail without direct
//                                               sound: parallel feedback combs whose
//                                               echoes fall 60 dB in T60 seconds at
//                                               every frequency
//
// SOURCE is the client whose capture_1 and capture_2 feed in_1 and in_2 (the
// loopback of scripts/jack.sh: "loopback"). NAME must not contain SOURCE:
// RtAudio finds a device's ports by an unanchored match of its name. Prints
// "ready" on standard output once connected; runs until SIGTERM, SIGINT or
// the server's end.
#define _POSIX_C_SOURCE 200809L
#include <jack/jack.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum kind { POLY, BIQUAD, DRIVER, DCPOLY, MODES, DECAY };

// Up to 32 modes of three values each, plus the noise level.
#define MAX_MODES 32
static enum kind system_kind;
static double coefficient[1 + 3 * MAX_MODES];
static int mode_count;
// Per mode: input gain, the two feedback coefficients and the two past outputs.
static double mode_gain[MAX_MODES], mode_a1[MAX_MODES], mode_a2[MAX_MODES];
static double mode_y1[MAX_MODES], mode_y2[MAX_MODES];
static double noise_rms;
static unsigned long long noise_state = 0x9e3779b97f4a7c15ull;
// The biquad's state in double precision: JACK's samples are floats, the
// recursion should not be.
static double x_1, x_2, y_1, y_2;
// The driver's third-order section, transposed direct form II, in double precision.
static double driver_b[4], driver_a[4], driver_state[3];
static jack_port_t *in_port[2], *out_port[2];
static volatile sig_atomic_t running = 1;

// The decay: comb k repeats its input every delay[k] samples, each echo
// gain[k] = 10^(-3 delay[k] / (T60 rate)) times the last, so every comb, and
// their sum, falls by 60 dB in T60 at every frequency. Delays of no common
// factor spread the echoes; the combs' sum is scaled to about unit energy
// per echo period.
#define COMBS 6
static const int comb_delay[COMBS] = {1031, 1327, 1523, 1871, 2053, 2311};
static double comb_gain[COMBS];
static double comb_line[COMBS][2311];
static int comb_position[COMBS];

static void set_up_decay(double t60_sec, double rate) {
  for (int k = 0; k < COMBS; ++k) comb_gain[k] = pow(10.0, -3.0 * comb_delay[k] / (t60_sec * rate));
}

static double apply_decay(double x) {
  double y = 0.0;
  for (int k = 0; k < COMBS; ++k) {
    double *slot = &comb_line[k][comb_position[k]];
    const double echo = *slot;  // the input and echo of delay[k] samples ago
    *slot = x + comb_gain[k] * echo;
    y += echo;
    comb_position[k] = (comb_position[k] + 1) % comb_delay[k];
  }
  return y / sqrt((double)COMBS);
}

static double apply_driver(double x) {
  const double y = driver_b[0] * x + driver_state[0];
  driver_state[0] = driver_b[1] * x - driver_a[1] * y + driver_state[1];
  driver_state[1] = driver_b[2] * x - driver_a[2] * y + driver_state[2];
  driver_state[2] = driver_b[3] * x - driver_a[3] * y;
  return y;
}

// Gaussian draws from xorshift64* and Box-Muller: no system call in the callback.
static double uniform(void) {
  noise_state ^= noise_state >> 12;
  noise_state ^= noise_state << 25;
  noise_state ^= noise_state >> 27;
  return ((noise_state * 0x2545f4914f6cdd1dull) >> 11) * (1.0 / 9007199254740992.0);
}

static double gaussian(void) {
  const double u = 1.0 - uniform();
  return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * uniform());
}

static double apply_modes(double x) {
  double y = x;
  for (int m = 0; m < mode_count; ++m) {
    const double v = mode_gain[m] * x - mode_a1[m] * mode_y1[m] - mode_a2[m] * mode_y2[m];
    mode_y2[m] = mode_y1[m];
    mode_y1[m] = v;
    y += v;
  }
  return y + noise_rms * gaussian();
}

static double apply(double x) {
  if (system_kind == DRIVER) return apply_driver(x);
  if (system_kind == POLY) return x + coefficient[0] * x * x + coefficient[1] * x * x * x;
  if (system_kind == DCPOLY) {
    return coefficient[0] + x + coefficient[1] * x * x + coefficient[2] * x * x * x;
  }
  if (system_kind == MODES) return apply_modes(x);
  if (system_kind == DECAY) return apply_decay(x);
  const double y = coefficient[0] * x + coefficient[1] * x_1 + coefficient[2] * x_2 -
                   coefficient[3] * y_1 - coefficient[4] * y_2;
  x_2 = x_1;
  x_1 = x;
  y_2 = y_1;
  y_1 = y;
  return y;
}

static int process(jack_nframes_t frames, void *unused) {
  (void)unused;
  const float *in1 = jack_port_get_buffer(in_port[0], frames);
  const float *in2 = jack_port_get_buffer(in_port[1], frames);
  float *out1 = jack_port_get_buffer(out_port[0], frames);
  float *out2 = jack_port_get_buffer(out_port[1], frames);
  for (jack_nframes_t i = 0; i < frames; ++i) out1[i] = (float)apply(in1[i]);
  memcpy(out2, in2, frames * sizeof(float));
  return 0;
}

static void stop(int signal_number) {
  (void)signal_number;
  running = 0;
}

static void server_gone(void *unused) {
  (void)unused;
  running = 0;
}

static int usage(void) {
  fprintf(stderr, "usage: filter NAME SOURCE poly A2 A3 | filter NAME SOURCE biquad B0 B1 B2 A1 A2\n"
                  "     | filter NAME SOURCE driver R RE LE FS QMS QES\n"
                  "     | filter NAME SOURCE dcpoly C A2 A3 | filter NAME SOURCE modes NOISE F T60 A ...\n"
                  "     | filter NAME SOURCE decay T60\n");
  return 2;
}

// The modes' resonators at the server's rate: A r^n sin(w (n + 1)) is the
// impulse response of A sin(w) / (1 - 2 r cos(w) z^-1 + r^2 z^-2).
static void set_up_modes(double rate) {
  noise_rms = coefficient[0];
  for (int m = 0; m < mode_count; ++m) {
    const double w = 6.283185307179586 * coefficient[1 + 3 * m] / rate;
    const double r = pow(10.0, -3.0 / (coefficient[2 + 3 * m] * rate));
    mode_gain[m] = coefficient[3 + 3 * m] * sin(w);
    mode_a1[m] = -2.0 * r * cos(w);
    mode_a2[m] = r * r;
  }
}

// The analog divider in powers of s, then s = K (1 - 1/z) / (1 + 1/z) with K
// prewarped at FS. With a = Lces / Res and b = Lces Cmes the motional
// impedance is s Lces / (1 + a s + b s^2), so Z = N / D with D = 1 + a s + b s^2,
// N = (RE + LE s) D + Lces s, and H = N / (R D + N).
static void set_up_driver(double rate) {
  const double r = coefficient[0], re = coefficient[1], le = coefficient[2];
  const double fs = coefficient[3], qms = coefficient[4], qes = coefficient[5];
  const double ws = 6.283185307179586 * fs;
  const double cmes = qes / (ws * re), lces = 1.0 / (ws * ws * cmes), res = re * qms / qes;
  const double a = lces / res, b = lces * cmes;
  const double n[4] = {re, re * a + le + lces, re * b + le * a, le * b};
  const double d[4] = {r + n[0], r * a + n[1], r * b + n[2], n[3]};
  // (1 - 1/z)^k (1 + 1/z)^(3 - k) in powers of 1/z, for k = 0 ... 3.
  static const double terms[4][4] = {{1, 3, 3, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -3, 3, -1}};
  const double k = ws / tan(ws / (2.0 * rate));
  double power = 1.0;
  for (int j = 0; j < 4; ++j) driver_b[j] = driver_a[j] = 0.0;
  for (int order = 0; order < 4; ++order, power *= k) {
    for (int j = 0; j < 4; ++j) {
      driver_b[j] += n[order] * power * terms[order][j];
      driver_a[j] += d[order] * power * terms[order][j];
    }
  }
  const double a0 = driver_a[0];
  for (int j = 0; j < 4; ++j) {
    driver_b[j] /= a0;
    driver_a[j] /= a0;
  }
}

static int parse(int argc, char **argv) {
  int count;
  if (argc < 4) return -1;
  if (strcmp(argv[3], "poly") == 0) {
    system_kind = POLY;
    count = 2;
  } else if (strcmp(argv[3], "biquad") == 0) {
    system_kind = BIQUAD;
    count = 5;
  } else if (strcmp(argv[3], "driver") == 0) {
    system_kind = DRIVER;
    count = 6;
  } else if (strcmp(argv[3], "dcpoly") == 0) {
    system_kind = DCPOLY;
    count = 3;
  } else if (strcmp(argv[3], "modes") == 0) {
    system_kind = MODES;
    mode_count = (argc - 5) / 3;
    count = 1 + 3 * mode_count;
    if (mode_count < 1 || mode_count > MAX_MODES) return -1;
  } else if (strcmp(argv[3], "decay") == 0) {
    system_kind = DECAY;
    count = 1;
  } else {
    return -1;
  }
  if (argc != 4 + count) return -1;
  for (int i = 0; i < count; ++i) {
    char *end;
    coefficient[i] = strtod(argv[4 + i], &end);
    if (end == argv[4 + i] || *end != '\0') return -1;
  }
  if (system_kind == DECAY && !(coefficient[0] > 0)) return -1;
  return 0;
}

static int connect_ports(jack_client_t *client, const char *source) {
  char from[256], to[256];
  for (int channel = 0; channel < 2; ++channel) {
    snprintf(from, sizeof from, "%s:capture_%d", source, channel + 1);
    snprintf(to, sizeof to, "%s", jack_port_name(in_port[channel]));
    if (jack_connect(client, from, to) != 0) {
      fprintf(stderr, "filter: cannot connect %s to %s\n", from, to);
      return -1;
    }
  }
  return 0;
}

int main(int argc, char **argv) {
  if (parse(argc, argv) != 0) return usage();
  jack_status_t status;
  jack_client_t *client = jack_client_open(argv[1], JackNoStartServer | JackUseExactName, &status);
  if (!client) {
    fprintf(stderr, "filter: no JACK server, or the name %s is taken (status 0x%x)\n", argv[1], status);
    return 1;
  }
  static const char *in_names[2] = {"in_1", "in_2"};
  static const char *out_names[2] = {"capture_1", "capture_2"};
  for (int channel = 0; channel < 2; ++channel) {
    in_port[channel] = jack_port_register(client, in_names[channel], JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput, 0);
    out_port[channel] = jack_port_register(client, out_names[channel], JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
    if (!in_port[channel] || !out_port[channel]) {
      fprintf(stderr, "filter: cannot register ports\n");
      jack_client_close(client);
      return 1;
    }
  }
  if (system_kind == DRIVER) set_up_driver(jack_get_sample_rate(client));
  if (system_kind == MODES) set_up_modes(jack_get_sample_rate(client));
  if (system_kind == DECAY) set_up_decay(coefficient[0], jack_get_sample_rate(client));
  jack_set_process_callback(client, process, NULL);
  jack_on_shutdown(client, server_gone, NULL);
  signal(SIGTERM, stop);
  signal(SIGINT, stop);
  if (jack_activate(client) != 0 || connect_ports(client, argv[2]) != 0) {
    jack_client_close(client);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  const struct timespec pause = {0, 20000000};
  while (running) nanosleep(&pause, NULL);
  jack_client_close(client);
  return 0;
}
