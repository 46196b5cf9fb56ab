// The WebView2 SDK's header names this file in the letter case of the Windows SDK; MinGW-w64
// ships it in lower case, which a case-sensitive build machine tells apart.
#pragma once
#include <eventtoken.h>
