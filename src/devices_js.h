// The audio backend option that getAudioDevices and startSweep share.
#pragma once

#include "Sorvanti.h"

namespace sorvanti::js {

// The backend named by options.api (`options` used only when it is an
// object; a missing or undefined "api" gives kDefaultAudioApi). A value that
// is not a string throws a TypeError "options.api muss ein String sein"; a
// name that is no compiled backend the Error with code ERR_AUDIO_API_UNKNOWN.
// After a throw the exception is pending and the result is kDefaultAudioApi.
int readAudioApi(Napi::Env env, Napi::Value options);

}  // namespace sorvanti::js
