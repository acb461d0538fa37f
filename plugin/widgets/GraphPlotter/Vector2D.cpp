#include "Vector2D.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace KRV {
namespace Widgets {
namespace Plot {

namespace {

// A determinant this small against the terms it is summed from is lost in their rounding: the matrix counts as
// singular. The measure is the same whatever the scale of the matrix (or of any of its rows).
constexpr double SINGULAR_DETERMINANT = 1e-12;

std::string vector3_form(const Vector3D& v)
{
    std::ostringstream os;
    os << "[" << v[0] << ", " << v[1] << ", " << v[2] << "]";
    return os.str();
}

} // namespace

// ---- string forms ----

std::string Vector2D::repr() const
{
    std::ostringstream os;
    os << "<" << m_v[0] << ", " << m_v[1] << ">";
    return os.str();
}

std::string Vector3D::repr() const
{
    return vector3_form(*this);
}

std::string Point::repr() const
{
    std::ostringstream os;
    os << "(" << x() << ", " << y() << ")";
    return os.str();
}

std::string Matrix3D::repr() const
{
    std::string s = "[ ";
    if (m_invalid)
        s += " (INVALID) ";
    s += vector3_form(m_v[0]) + ", " + vector3_form(m_v[1]) + ", " + vector3_form(m_v[2]);
    return s + " ]";
}

std::string Range::repr() const
{
    if (empty())
        return "[ ]";
    std::ostringstream os;
    os << "[" << m_r[0] << " : " << m_r[1] << "]";
    return os.str();
}

std::string Range2D::repr() const
{
    return "<Range x:" + m_x.repr() + ", y:" + m_y.repr() + ">";
}

std::ostream& operator<<(std::ostream& os, const Vector2D& v)
{
    return os << v.repr();
}

std::ostream& operator<<(std::ostream& os, const Vector3D& v)
{
    return os << v.repr();
}

std::ostream& operator<<(std::ostream& os, const Matrix3D& m)
{
    return os << m.repr();
}

std::ostream& operator<<(std::ostream& os, const Range& r)
{
    return os << r.repr();
}

std::ostream& operator<<(std::ostream& os, const Range2D& r)
{
    return os << r.repr();
}

// ---- Range ----

double Range::lo(double v)
{
    const double previous = m_r[0];
    m_r[0] = v;
    m_empty = false;
    return previous;
}

double Range::hi(double v)
{
    const double previous = m_r[1];
    m_r[1] = v;
    m_empty = false;
    return previous;
}

Range& Range::clear()
{
    m_empty = true;
    m_r = Vector2D(1.0, -1.0);
    return *this;
}

bool Range::extend(double v)
{
    if (m_empty) {
        m_r = Vector2D(v, v);
        m_empty = false;
        return true;
    }
    bool changed = false;
    if (m_r[0] > v) {
        m_r[0] = v;
        changed = true;
    }
    if (v > m_r[1]) {
        m_r[1] = v;
        changed = true;
    }
    return changed;
}

// The combined extensions make every call: no short cut on the first change.
bool Range::extend(const Vector2D& r)
{
    bool changed = extend(r[0]);
    changed |= extend(r[1]);
    return changed;
}

// Takes the stored bounds as they are, so an empty r widens by its 1 and -1.
bool Range::extend(const Range& r)
{
    bool changed = extend(r[0]);
    changed |= extend(r[1]);
    return changed;
}

bool Range::extend(const std::vector<double>& values)
{
    bool changed = false;
    for (double v : values)
        changed |= extend(v);
    return changed;
}

Range Range::Margin(double f) const
{
    Range r(*this);
    if (f == 0.0)
        return r;
    const double amount = width() * f;
    r.m_r = Vector2D(m_r[0] - amount / 2, m_r[1] + amount / 2);
    return r;
}

// ---- Range2D ----

Range2D::Range2D(const QRectF& r)
    : m_x(r.x(), r.x() + r.width())
    , m_y(r.y(), r.y() + r.height())
{
}

Range Range2D::x(const Range& r)
{
    Range previous = m_x;
    m_x = r;
    return previous;
}

Range Range2D::y(const Range& r)
{
    Range previous = m_y;
    m_y = r;
    return previous;
}

Range2D& Range2D::clear()
{
    m_x.clear();
    m_y.clear();
    return *this;
}

bool Range2D::extendX(double v)
{
    return m_x.extend(v);
}

bool Range2D::extendX(const Range& r)
{
    return m_x.extend(r);
}

bool Range2D::extendY(double v)
{
    return m_y.extend(v);
}

bool Range2D::extendY(const Range& r)
{
    return m_y.extend(r);
}

bool Range2D::extend(double x, double y)
{
    bool changed = extendX(x);
    changed |= extendY(y);
    return changed;
}

bool Range2D::extend(const Vector2D& v)
{
    return extend(v[0], v[1]);
}

bool Range2D::extend(const Point& p)
{
    return extend(p.x(), p.y());
}

bool Range2D::extend(const Range2D& r)
{
    bool changed = extendX(r.m_x);
    changed |= extendY(r.m_y);
    return changed;
}

bool Range2D::extend(const std::vector<Point>& points)
{
    bool changed = false;
    for (const Point& p : points)
        changed |= extend(p);
    return changed;
}

QRectF Range2D::qRectF() const
{
    return QRectF(QPointF(m_x.lo(), m_y.hi()), QPointF(m_x.hi(), m_y.lo()));
}

Range2D Range2D::Margin(double f) const
{
    if (f == 0.0)
        return *this;
    return Range2D(m_x.Margin(f), m_y.Margin(f));
}

// ---- Matrix3D ----

Matrix3D Matrix3D::MapArea(const Range2D& src, const Range2D& dst, bool invertY)
{
    const Range sx_r = src.x();
    const Range sy_r = src.y();
    const Range dx_r = dst.x();
    const Range dy_r = dst.y();
    if (sx_r.width() == 0.0 || sy_r.width() == 0.0)
        return Invalid();

    const double sx = dx_r.width() / sx_r.width();
    const double dx = dx_r.lo() - sx_r.lo() * sx;
    double sy;
    double dy;
    if (invertY) {
        sy = -dy_r.width() / sy_r.width();
        dy = dy_r.hi() - sy_r.lo() * sy;
    } else {
        sy = dy_r.width() / sy_r.width();
        dy = dy_r.lo() - sy_r.lo() * sy;
    }
    // A source too narrow (or too wide) for its scale to be a number maps nothing.
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(dx) || !std::isfinite(dy) || sx == 0.0 ||
        sy == 0.0)
        return Invalid();
    // Scaled first, then moved.
    return Translate(dx, dy) * Scale(sx, sy);
}

Matrix3D Matrix3D::inverse() const
{
    // Equilibrated first: every row, then every column, brought to a largest element between 1/2 and 1 by
    // powers of two (exact), so that neither the determinant nor its terms leave the doubles whatever the scale
    // of the matrix, of a row or of a column (a map of huge values has both tiny scales and large offsets).
    // With M = R N C, the inverse is C^-1 N^-1 R^-1.
    int exps[ROWS][COLUMNS];
    int rowExp[ROWS];
    int colExp[COLUMNS];
    for (int i = 0; i < ROWS; ++i) {
        bool any = false;
        for (int j = 0; j < COLUMNS; ++j) {
            const double v = m_v[i][j];
            if (!std::isfinite(v))
                return Invalid();
            std::frexp(v, &exps[i][j]);
            if (v != 0.0 && (!any || exps[i][j] > rowExp[i])) {
                rowExp[i] = exps[i][j];
                any = true;
            }
        }
        if (!any)
            return Invalid();
    }
    for (int j = 0; j < COLUMNS; ++j) {
        bool any = false;
        for (int i = 0; i < ROWS; ++i)
            if (m_v[i][j] != 0.0 && (!any || exps[i][j] - rowExp[i] > colExp[j])) {
                colExp[j] = exps[i][j] - rowExp[i];
                any = true;
            }
        if (!any)
            return Invalid();
    }
    Matrix3D n;
    for (int i = 0; i < ROWS; ++i)
        for (int j = 0; j < COLUMNS; ++j)
            n.m_v[i][j] = std::ldexp(m_v[i][j], -rowExp[i] - colExp[j]);

    const Vector3D* m = n.m_v;
    const double terms = std::fabs(m[0][0] * m[1][1] * m[2][2]) + std::fabs(m[0][0] * m[1][2] * m[2][1])
        + std::fabs(m[0][1] * m[1][0] * m[2][2]) + std::fabs(m[0][1] * m[1][2] * m[2][0])
        + std::fabs(m[0][2] * m[1][0] * m[2][1]) + std::fabs(m[0][2] * m[1][1] * m[2][0]);
    const double det = n.determinant();
    if (!(std::fabs(det) > SINGULAR_DETERMINANT * terms))
        return Invalid();

    const double f = 1.0 / det;
    Matrix3D r;
    r.m_v[0] = Vector3D(m[1][1] * m[2][2] - m[1][2] * m[2][1],
                        m[0][2] * m[2][1] - m[0][1] * m[2][2],
                        m[0][1] * m[1][2] - m[0][2] * m[1][1]) * f;
    r.m_v[1] = Vector3D(m[1][2] * m[2][0] - m[1][0] * m[2][2],
                        m[0][0] * m[2][2] - m[0][2] * m[2][0],
                        m[0][2] * m[1][0] - m[0][0] * m[1][2]) * f;
    r.m_v[2] = Vector3D(m[1][0] * m[2][1] - m[1][1] * m[2][0],
                        m[0][1] * m[2][0] - m[0][0] * m[2][1],
                        m[0][0] * m[1][1] - m[0][1] * m[1][0]) * f;
    for (int i = 0; i < ROWS; ++i)
        for (int j = 0; j < COLUMNS; ++j) {
            r.m_v[i][j] = std::ldexp(r.m_v[i][j], -colExp[i] - rowExp[j]);
            if (!std::isfinite(r.m_v[i][j]))
                return Invalid();
        }
    return r;
}

// ---- Qt ----

void registerVectorTypesInQt()
{
    qRegisterMetaType<Vector2D>();
    qRegisterMetaType<Point>();
    qRegisterMetaType<Range>();
    qRegisterMetaType<Range2D>();
    qRegisterMetaType<Vector2D>("Vector2D");
    qRegisterMetaType<Point>("Point");
    qRegisterMetaType<Range>("Range");
    qRegisterMetaType<Range2D>("Range2D");
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
