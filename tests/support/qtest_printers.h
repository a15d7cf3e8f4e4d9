#pragma once

#include <QtTest>

#include <nlohmann/json.hpp>

#include <string>

// Readable values in QCOMPARE failures for the standard and JSON types the tests compare.
namespace QTest {
template <>
inline char* toString(const std::string& text)
{
    return QTest::toString(QString::fromStdString(text));
}

template <>
inline char* toString(const nlohmann::json& value)
{
    return QTest::toString(QString::fromStdString(value.dump()));
}
}  // namespace QTest
