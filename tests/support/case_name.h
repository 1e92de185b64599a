// Names parameterised tests after the `name` field of their case.
#ifndef TAVIRO_TESTS_SUPPORT_CASE_NAME_H_
#define TAVIRO_TESTS_SUPPORT_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

namespace hdr {
namespace test {

struct CaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param_info) const {
    return param_info.param.name;
  }
};

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_CASE_NAME_H_
