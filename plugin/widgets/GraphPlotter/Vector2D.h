#ifndef KRV_WIDGETS_PLOT_VECTOR2D_H
#define KRV_WIDGETS_PLOT_VECTOR2D_H

#include <QMetaType>
#include <QPoint>
#include <QPointF>
#include <QRectF>

#include <ostream>
#include <string>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// A pair of doubles; as an interval, element 0 is the low and element 1 the high end.
class Vector2D {
public:
    Vector2D() : m_v{0.0, 0.0} {}
    Vector2D(double a, double b) : m_v{a, b} {}
    Vector2D(const Vector2D& o) = default;
    Vector2D& operator=(const Vector2D& o) = default;
    virtual ~Vector2D() = default;

    // Unchecked: indices 0 and 1 only.
    double& operator[](int i) { return m_v[i]; }
    const double& operator[](int i) const { return m_v[i]; }

    bool contains(double v) const { return m_v[0] <= v && v <= m_v[1]; }

    virtual std::string repr() const;

protected:
    double m_v[2];
};

class Vector3D {
public:
    static constexpr int RANK = 3;

    Vector3D() : m_v{0.0, 0.0, 0.0} {}
    Vector3D(double a, double b, double c) : m_v{a, b, c} {}
    Vector3D(const Vector3D& o) = default;
    Vector3D& operator=(const Vector3D& o) = default;
    virtual ~Vector3D() = default;

    // Unchecked: indices 0 to 2 only.
    double& operator[](int i) { return m_v[i]; }
    const double& operator[](int i) const { return m_v[i]; }

    bool operator==(const Vector3D& o) const
    {
        return m_v[0] == o.m_v[0] && m_v[1] == o.m_v[1] && m_v[2] == o.m_v[2];
    }
    bool operator!=(const Vector3D& o) const { return !(*this == o); }

    virtual std::string repr() const;

protected:
    double m_v[RANK];
};

inline Vector3D operator+(const Vector3D& a, const Vector3D& b)
{
    return Vector3D(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}

inline Vector3D operator*(const Vector3D& v, double s)
{
    return Vector3D(v[0] * s, v[1] * s, v[2] * s);
}

inline Vector3D operator*(double s, const Vector3D& v)
{
    return v * s;
}

// Homogeneous plane coordinates (ux, uy, uw); the Cartesian ones divide by uw unchecked.
class Point : public Vector3D {
public:
    Point() : Vector3D() {}
    Point(double x, double y) : Vector3D(x, y, 1.0) {}
    Point(const QPoint& p) : Vector3D(p.x(), p.y(), 1.0) {}
    Point(const QPointF& p) : Vector3D(p.x(), p.y(), 1.0) {}
    // A transformed or blended vector becomes a point again as it is.
    Point(const Vector3D& v) : Vector3D(v) {}
    Point(const Point& o) = default;
    Point& operator=(const Point& o) = default;
    ~Point() override = default;

    double x() const { return m_v[0] / m_v[2]; }
    double y() const { return m_v[1] / m_v[2]; }
    double ux() const { return m_v[0]; }
    double uy() const { return m_v[1]; }
    double uw() const { return m_v[2]; }

    std::string repr() const override;
};

class Range;
class Range2D;

// Row-major 3x3 transform applied to column vectors; the invalid form is the zero matrix with a flag.
class Matrix3D {
public:
    static constexpr int ROWS = 3;
    static constexpr int COLUMNS = 3;

    Matrix3D() : m_invalid(false) {}
    Matrix3D(const Matrix3D& o) = default;
    Matrix3D& operator=(const Matrix3D& o) = default;
    virtual ~Matrix3D() = default;

    // Unchecked: rows 0 to 2 only.
    Vector3D& operator[](int row) { return m_v[row]; }
    const Vector3D& operator[](int row) const { return m_v[row]; }

    // Compares the elements only, not the invalid flag.
    bool operator==(const Matrix3D& o) const
    {
        return m_v[0] == o.m_v[0] && m_v[1] == o.m_v[1] && m_v[2] == o.m_v[2];
    }
    bool operator!=(const Matrix3D& o) const { return !(*this == o); }

    static Matrix3D Zero() { return Matrix3D(); }
    static Matrix3D One() { return Scale(1.0, 1.0); }
    static Matrix3D Invalid()
    {
        Matrix3D m;
        m.invalidate();
        return m;
    }
    static Matrix3D Scale(double sx, double sy)
    {
        Matrix3D m;
        m.m_v[0][0] = sx;
        m.m_v[1][1] = sy;
        m.m_v[2][2] = 1.0;
        return m;
    }
    static Matrix3D Translate(double dx, double dy)
    {
        Matrix3D m = One();
        m.m_v[0][2] = dx;
        m.m_v[1][2] = dy;
        return m;
    }
    // Maps src onto dst; with invertY src's low y lands on dst's high y. Invalid for a source without width or
    // height, and where the scale or offset is not a finite number or the scale is 0.
    static Matrix3D MapArea(const Range2D& src, const Range2D& dst, bool invertY);

    void invalidate() { m_invalid = true; }
    bool isInvalid() const { return m_invalid; }
    bool isValid() const { return !m_invalid; }
    bool isZero() const { return *this == Zero(); }

    double determinant() const
    {
        const Vector3D* m = m_v;
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
            - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
            + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    // Invalid for a singular matrix: one whose determinant is lost in the rounding of the terms it is summed
    // from, whatever the matrix's scale; also where an element of the inverse would not be a finite number.
    Matrix3D inverse() const;

    virtual std::string repr() const;

protected:
    Vector3D m_v[ROWS];
    bool m_invalid;
};

// The product is a fresh valid matrix whatever the operands' flags.
inline Matrix3D operator*(const Matrix3D& a, const Matrix3D& b)
{
    Matrix3D r;
    for (int i = 0; i < Matrix3D::ROWS; ++i)
        for (int j = 0; j < Matrix3D::COLUMNS; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

inline Matrix3D& operator*=(Matrix3D& a, const Matrix3D& b)
{
    a = a * b;
    return a;
}

inline Vector3D operator*(const Matrix3D& m, const Vector3D& v)
{
    Vector3D r;
    for (int i = 0; i < Matrix3D::ROWS; ++i)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

// An interval that can be empty; the empty form stores lo 1 and hi -1. lo <= hi is not enforced.
class Range {
public:
    Range() : m_empty(true), m_r(1.0, -1.0) {}
    Range(double lo, double hi) : m_empty(false), m_r(lo, hi) {}
    Range(const Range& o) : m_empty(o.empty()), m_r(o[0], o[1]) {}
    Range& operator=(const Range& o)
    {
        m_empty = o.m_empty;
        m_r = o.m_r;
        return *this;
    }
    virtual ~Range() = default;

    bool operator==(const Range& o) const { return m_empty == o.m_empty && m_r[0] == o.m_r[0] && m_r[1] == o.m_r[1]; }
    bool operator!=(const Range& o) const { return !(*this == o); }

    // The stored bound, empty or not: 0 is lo, 1 is hi (unchecked).
    double operator[](int i) const { return m_r[i]; }

    double lo() const { return m_r[0]; }
    double hi() const { return m_r[1]; }
    double lo(double v);
    double hi(double v);

    virtual bool empty() const { return m_empty; }
    virtual Range& clear();
    // Each extension returns whether a bound changed.
    virtual bool extend(double v);
    virtual bool extend(const Vector2D& r);
    virtual bool extend(const Range& r);
    virtual bool extend(const std::vector<double>& values);
    virtual double width() const { return m_r[1] - m_r[0]; }
    virtual bool contains(double v) const { return !empty() && m_r[0] <= v && v <= m_r[1]; }
    virtual Range Margin(double f) const;
    virtual std::string repr() const;

protected:
    bool m_empty;
    Vector2D m_r;
};

class Range2D {
public:
    Range2D() = default;
    Range2D(Range x, Range y) : m_x(x), m_y(y) {}
    Range2D(const Range2D& o) = default;
    Range2D& operator=(const Range2D& o) = default;
    // Keeps the rectangle's y as lo and y + height as hi.
    Range2D(const QRectF& r);
    virtual ~Range2D() = default;

    bool operator==(const Range2D& o) const { return m_x == o.m_x && m_y == o.m_y; }
    bool operator!=(const Range2D& o) const { return !(*this == o); }

    Range x() const { return m_x; }
    Range y() const { return m_y; }
    Range x(const Range& r);
    Range y(const Range& r);

    virtual bool empty() const { return m_x.empty() && m_y.empty(); }
    virtual Range2D& clear();
    virtual bool extendX(double v);
    virtual bool extendX(const Range& r);
    virtual bool extendY(double v);
    virtual bool extendY(const Range& r);
    virtual bool extend(double x, double y);
    virtual bool extend(const Vector2D& v);
    virtual bool extend(const Point& p);
    virtual bool extend(const Range2D& r);
    virtual bool extend(const std::vector<Point>& points);
    virtual double width() const { return m_x.width(); }
    virtual double height() const { return m_y.width(); }
    virtual bool contains(const Point& p) const { return !empty() && m_x.contains(p.x()) && m_y.contains(p.y()); }
    // Top-left (x lo, y hi), bottom-right (x hi, y lo): world y grows upwards.
    virtual QRectF qRectF() const;
    virtual Range2D Margin(double f) const;
    virtual std::string repr() const;

protected:
    Range m_x;
    Range m_y;
};

std::ostream& operator<<(std::ostream& os, const Vector2D& v);
std::ostream& operator<<(std::ostream& os, const Vector3D& v);
std::ostream& operator<<(std::ostream& os, const Matrix3D& m);
std::ostream& operator<<(std::ostream& os, const Range& r);
std::ostream& operator<<(std::ostream& os, const Range2D& r);

// Registers the geometry meta-types under their short names too; repeating it is harmless.
void registerVectorTypesInQt();

} // namespace Plot
} // namespace Widgets
} // namespace KRV

Q_DECLARE_METATYPE(KRV::Widgets::Plot::Vector2D)
Q_DECLARE_METATYPE(KRV::Widgets::Plot::Point)
Q_DECLARE_METATYPE(KRV::Widgets::Plot::Range)
Q_DECLARE_METATYPE(KRV::Widgets::Plot::Range2D)

#include "NewtonRaphson.h"

#endif
