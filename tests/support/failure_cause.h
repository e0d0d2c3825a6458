// Where the page store and the index leave a failure's cause in tests that
// call them directly. A test that checks a cause resets it to kNone first.
#ifndef TESTS_SUPPORT_FAILURE_CAUSE_H_
#define TESTS_SUPPORT_FAILURE_CAUSE_H_

#include "pagestore/failure.h"

inline vrn::Failure why = vrn::Failure::kNone;

#endif  // TESTS_SUPPORT_FAILURE_CAUSE_H_
