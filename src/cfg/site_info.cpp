/*
 * Holds the one definition of the default site's host name.
 */
#include "cfg/site_info.h"

const wxChar* const velDEFAULT_SITE_HOST = wxS("localhost");
