// A known system for the audio tests: a JACK client that sits between the
// loopback's capture ports and ports of its own, which RtAudio lists as a
// device named after the client. Channel 1 goes through the system, channel 2
// passes unchanged, so a measurement with recordRef gets the system in "mic"
// and the bare loopback in "ref".
//
//   filter NAME SOURCE poly A2 A3               y = x + A2 x^2 + A3 x^3
//   filter NAME SOURCE biquad B0 B1 B2 A1 A2    y[n] = B0 x[n] + B1 x[n-1] + B2 x[n-2]
//                                                      - A1 y[n-1] - A2 y[n-2]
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

enum kind { POLY, BIQUAD, DECAY };

static enum kind system_kind;
static double coefficient[5];
// The biquad's state in double precision: JACK's samples are floats, the
// recursion should not be.
static double x_1, x_2, y_1, y_2;
static jack_port_t *in_port[2], *out_port[2];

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

static void start_decay(double t60_sec, double rate) {
  for (int k = 0; k < COMBS; ++k) comb_gain[k] = pow(10.0, -3.0 * comb_delay[k] / (t60_sec * rate));
}

static double decay(double x) {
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
static volatile sig_atomic_t running = 1;

static double apply(double x) {
  if (system_kind == POLY) return x + coefficient[0] * x * x + coefficient[1] * x * x * x;
  if (system_kind == DECAY) return decay(x);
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
  fprintf(stderr, "usage: filter NAME SOURCE poly A2 A3 | filter NAME SOURCE biquad B0 B1 B2 A1 A2 | "
                  "filter NAME SOURCE decay T60\n");
  return 2;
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
  if (system_kind == DECAY) start_decay(coefficient[0], jack_get_sample_rate(client));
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
