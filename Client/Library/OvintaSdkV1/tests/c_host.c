/* A host program in C: c_host <class.xml> <output file> <presses>.
 * Starts the library, lists the roster, collects until <presses> key presses have reached
 * the callback (the last from a card outside the roster, so the ones before are stored),
 * then writes the answers and shuts down. Every step is a line in the output file. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OvintaSdkV1.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t pressed = PTHREAD_COND_INITIALIZER;
static int presses;
static FILE* out;

static void on_key(const char* card, int key) {
  pthread_mutex_lock(&lock);
  fprintf(out, "press %s %d\n", card, key);
  ++presses;
  pthread_cond_signal(&pressed);
  pthread_mutex_unlock(&lock);
}

int main(int argc, char** argv) {
  char err[64] = "", card[64], result[1024] = "", status[32] = "";
  int i, wanted, count, code;
  if (argc != 4) return 2;
  out = fopen(argv[2], "w");
  if (!out) return 2;
  wanted = atoi(argv[3]);
  OVN_set_callback(on_key);
  code = OVN_start_up(argv[1], err);
  fprintf(out, "start %d %s\n", code, err);
  fflush(out);
  if (!code) return 1;
  count = OVN_get_student_count();
  for (i = 0; i < count; ++i) {
    if (OVN_get_student_card_at(i, card)) fprintf(out, "card %s\n", card);
  }
  fprintf(out, "collect %d\n", OVN_startCollect());
  fflush(out);
  pthread_mutex_lock(&lock);
  while (presses < wanted) pthread_cond_wait(&pressed, &lock);
  pthread_mutex_unlock(&lock);
  code = OVN_queryCollect(result, status);
  fprintf(out, "query %d %s%s\n", code, result, status);
  OVN_stopCollect();
  fprintf(out, "shut %d\n", OVN_shut_down() != 0);
  fclose(out);
  return 0;
}
