#pragma once
// One user of the engine: the load phases, the parameter block with the recognizer engine, the
// English recognizer with its results and the stores of the last recognition. The C exports
// work on the one session of the process (Exports()); tests make sessions of their own.
#include <cstdint>

#include "ApiState.h"
#include "Penlore.h"
#include "WholeInk.h"
#include "penlore/english/EnRecognizer.h"

namespace penlore {

struct Session {
  ApiState state;
  english::EnRecognizer englishRecognizer;
  english::WORD_CAND_LIST englishResults{10};
  PartStore parts;
  EnglishStore englishInk;
  HwrParams params;  // last, so its engine goes first

  // The engine, or null.
  HwrEngine* Engine() const { return params.engine.get(); }

  // Sends one value to the engine; true when it took it.
  bool SendParam(int kind, int32_t value);
  bool SendArea(const HwrParamValue& area);
  // Loads the blob's sections (workBuffer null: the classifier's own). 0, -1 load failure,
  // -2 a side loaded twice, -3 no blob.
  int LoadBlob(const void* blob, int size, void* workBuffer, int workSize);
  // Destroys the engine and forgets both sides.
  void DropEngine();

  // The exports of the same names (Inkr_...) with their answers, on this session.
  int Init(const void* blob, int size);
  int Exit();
  int LoadUserDict(void* buffer, int size);
  int LoadUserWord(const void* buffer, int size);
  int GetParam(int which) const;
  int SetParam(int which, int value);
  int SetWritingArea(int left, int right, int top, int bottom);
  int Predict(const uint16_t* context, int count, uint16_t* out, int outMax);
  int LearnChar(const ::HwrPoint* points, int count, int code);
  int LearnWord(const uint16_t* word, int count);
  int Recognize(::HwrPoint* points, int count, uint16_t* out, int outMax);
  int RecognizeHZ(::HwrPoint* points, int count, uint16_t* codes, int codesMax,
                  uint16_t* firstPoints, uint16_t* lastPoints, uint16_t* lineCount,
                  uint16_t* lineCodeCounts);
  int RecognizeEnglishMultiLine(::HwrPoint* points, int count, uint16_t* codes, int codesMax,
                                uint16_t* firstPoints, uint16_t* lastPoints, uint16_t* lineCount,
                                uint16_t* lineCodeCounts);
  int GetResultPoint(int candidate, int index, int* firstPoint, int* lastPoint);
  int InitRealTimeRecog();
  int ProcessPoints(const ::HwrPoint* points, int count);
  int UpdateRecogResult(int mode, int* flags);
  int GetRecogResult(uint16_t* out, int outMax, int* finished);
  int ExitRealTimeRecog();
  // Inkr_Action: a request that exits leaves this session as Exit() does.
  int Action(ActionRequest* request);
};

// The session of the C exports: made on first use, ended by Inkr_Exit, so the next use starts
// as the freshly loaded library did.
Session& Exports();
void EndExports();

}  // namespace penlore
