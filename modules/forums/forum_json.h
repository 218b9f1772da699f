// A post as one line of JSON, for the operator's export and import: an
// object of the post's fields, every text escaped so that the line holds
// no line end or control.
#ifndef BBS_FORUM_JSON_H
#define BBS_FORUM_JSON_H

#include <string>

#include "forum_store.h"

std::string post_to_json(const forum_post &post);
// The post of one line; false with the reason in `why` for a line that is
// not such an object. Fields it lacks keep their value in `out`.
bool post_from_json(const std::string &line, forum_post &out, std::string &why);

#endif
