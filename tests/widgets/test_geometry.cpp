/*
 * Checks the plotting geometry types: Range, a one-axis interval with an empty flag whose empty
 * form stores 1 and -1; Range2D, a pair of such axes; Vector2D, Vector3D and Point, a homogeneous
 * triple whose Cartesian coordinates are its first two elements divided by the third; and
 * Matrix3D, a 3×3 matrix that carries an invalid flag. Each extend call reports whether a bound
 * moved, and combined extensions must report a change on any axis or end. Inverse and MapArea
 * return a zero matrix flagged invalid when no finite map exists. Registration with the Qt
 * meta-type system is checked last.
 */
#include "Vector2D.h"

#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace KRV::Widgets::Plot;

namespace {

// Any comparison with NaN is false, which the cases below rely on: a NaN leaves a non-empty range
// alone, and no range contains it.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Compares the empty flag and both stored bounds exactly, so callers whose bounds may be NaN test
// them with std::isnan instead.
void expectRange(const Range& r, bool empty, double lo, double hi)
{
    EXPECT_EQ(r.empty(), empty) << r.repr();
    EXPECT_EQ(r.lo(), lo) << r.repr();
    EXPECT_EQ(r.hi(), hi) << r.repr();
}

// m[i][j] is row i, column j, as the translation factors in the last column show; a tolerance of 0
// demands exact equality.
void expectMatrix(const Matrix3D& m, const double (&e)[3][3], double tol)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m[i][j], e[i][j], tol) << "element " << i << "," << j << " of " << m.repr();
}

// Multiplies the matrix by the point as a homogeneous vector and wraps the product in a Point, so
// x() and y() divide by whatever w the product has.
Point mapped(const Matrix3D& m, const Point& p)
{
    return Point(m * p);
}

} // namespace

// ---- Range ----

TEST(Range, NewRangeIsEmptyAndStoresOneAndMinusOne)
{
    // Empty by default, with lo 1 and hi -1 stored, so width (hi minus lo) is -2 and indexing
    // reads the stored bounds.
    Range r;
    expectRange(r, true, 1, -1);
    EXPECT_EQ(r.width(), -2);
    EXPECT_EQ(r.repr(), "[ ]");
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], -1);
}

TEST(Range, ExtendSequenceReportsEveryChange)
{
    struct Step {
        double v;
        bool changed;
        double lo, hi;
    };
    // The first extend of an empty range sets both ends to 5 and reports a change; a repeated
    // value, an inner value or a NaN reports none and leaves the bounds as they were.
    const Step steps[] = {
        {5, true, 5, 5},
        {5, false, 5, 5},
        {3, true, 3, 5},
        {3, false, 3, 5},
        {4, false, 3, 5},
        {NaN, false, 3, 5},
        {8, true, 3, 8},
        {-1, true, -1, 8},
    };
    Range r;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.v);
        EXPECT_EQ(r.extend(s.v), s.changed);
        expectRange(r, false, s.lo, s.hi);
    }
    EXPECT_EQ(r.repr(), "[-1 : 8]");
}

TEST(Range, ExtendEmptyRangeByNaNStoresNaN)
{
    Range r;
    // On an empty range, extend takes the value as both bounds whatever it is, NaN included, and
    // reports a change.
    EXPECT_TRUE(r.extend(NaN));
    EXPECT_FALSE(r.empty());
    EXPECT_TRUE(std::isnan(r.lo()));
}

TEST(Range, CombinedExtensionsMakeEveryCall)
{
    // Both ends move: a short cut after the first change would leave hi at 10.
    Range a(0, 10);
    // A Vector2D extends by both of its components.
    EXPECT_TRUE(a.extend(Vector2D(-1, 20)));
    expectRange(a, false, -1, 20);

    Range b(0, 10);
    EXPECT_TRUE(b.extend(Range(-2, 30)));
    expectRange(b, false, -2, 30);

    Range c(0, 10);
    EXPECT_TRUE(c.extend(std::vector<double>{-3, 1, 40}));
    expectRange(c, false, -3, 40);

    Range d(0, 10);
    // An empty vector and a pair already inside leave the range and the result unchanged.
    EXPECT_FALSE(d.extend(std::vector<double>{}));
    EXPECT_FALSE(d.extend(Vector2D(2, 3)));
    expectRange(d, false, 0, 10);
}

TEST(Range, ExtendByEmptyRangeUsesItsStoredBounds)
{
    // An empty argument is used through its stored 1 and -1, not its flag: the empty r becomes [-1
    // : 1], and [0 : 0.5] grows to [-1 : 1].
    Range r;
    EXPECT_TRUE(r.extend(Range()));
    expectRange(r, false, -1, 1);
    EXPECT_EQ(r.repr(), "[-1 : 1]");

    Range s(0, 0.5);
    EXPECT_TRUE(s.extend(Range()));
    expectRange(s, false, -1, 1);
}

TEST(Range, Contains)
{
    struct Case {
        Range r;
        double v;
        bool in;
    };
    const Case cases[] = {
        {Range(), 1, false},   {Range(), -1, false},   {Range(), 0, false},
        {Range(3, 5), 3, true}, {Range(3, 5), 5, true}, {Range(3, 5), 4, true},
        {Range(3, 5), 2.999, false}, {Range(3, 5), 5.001, false}, {Range(3, 5), NaN, false},
        // Kept in the order passed: a reversed range contains nothing.
        {Range(5, 3), 4, false},
    };
    // Bounds are inclusive; an empty range contains neither its stored values nor 0 between them.
    for (const Case& c : cases)
        EXPECT_EQ(c.r.contains(c.v), c.in) << c.r.repr() << " contains " << c.v;
}

TEST(Range, TwoValueConstructorKeepsOrder)
{
    // No sorting happens: lo 5 and hi 1 give width -4.
    Range r(5, 1);
    expectRange(r, false, 5, 1);
    EXPECT_EQ(r.width(), -4);
    EXPECT_EQ(r.repr(), "[5 : 1]");
}

TEST(Range, SettersReturnPreviousAndLeaveEmptyForm)
{
    Range r;
    // Each setter returns the previous stored bound and clears the empty flag, even though hi -1
    // then lies below lo 3.
    EXPECT_EQ(r.lo(3), 1);
    expectRange(r, false, 3, -1);
    EXPECT_EQ(r.hi(7), -1);
    expectRange(r, false, 3, 7);

    // clear returns *this, so it can be chained, and restores the stored 1 and -1.
    Range& same = r.clear();
    EXPECT_EQ(&same, &r);
    expectRange(r, true, 1, -1);
    EXPECT_EQ(r.repr(), "[ ]");
}

TEST(Range, EqualityCopyAndAssignment)
{
    // Equality compares the flag as well as both bounds.
    EXPECT_TRUE(Range() == Range());
    EXPECT_TRUE(Range(0, 10) == Range(0, 10));
    EXPECT_FALSE(Range(0, 10) == Range(0, 10.5));
    // Same stored bounds, different flag.
    EXPECT_FALSE(Range(1, -1) == Range());
    EXPECT_TRUE(Range(1, -1) != Range());

    const Range src(2, 4);
    Range copy(src);
    EXPECT_EQ(copy, src);
    Range assigned;
    assigned = src;
    EXPECT_EQ(assigned, src);
    assigned = Range();
    EXPECT_TRUE(assigned.empty());
}

TEST(Range, Margin)
{
    struct Case {
        Range r;
        double f;
        bool empty;
        double lo, hi;
    };
    // Each end moves outwards by f times half the width: [0 : 10] with f 0.1 moves 0.5 per end,
    // and a negative f shrinks the range.
    const Case cases[] = {
        {Range(0, 10), 0.1, false, -0.5, 10.5},
        {Range(0, 10), 0, false, 0, 10},
        {Range(0, 10), -0.2, false, 1, 9},
        {Range(-4, 4), 1, false, -8, 8},
        // The empty form has width -2: its stored bounds move inwards and it stays empty.
        {Range(), 0.5, true, 1.5, -1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r.repr() + " margin " + std::to_string(c.f));
        expectRange(c.r.Margin(c.f), c.empty, c.lo, c.hi);
    }
    // With f 0 the result equals the range exactly, even for bounds that are not exact in binary.
    const Range odd(0.1, 0.7);
    EXPECT_EQ(odd.Margin(0), odd);
}

// ---- Range2D ----

TEST(Range2D, EmptyOnlyWhenBothAxesAre)
{
    // A Range2D counts as empty only while both axes are empty.
    Range2D r;
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.repr(), "<Range x:[ ], y:[ ]>");
    EXPECT_FALSE(r.contains(Point(1, -1)));

    // Extending x alone makes the pair non-empty while y stays empty.
    EXPECT_TRUE(r.extendX(5.0));
    EXPECT_FALSE(r.empty());
    EXPECT_EQ(r.repr(), "<Range x:[5 : 5], y:[ ]>");
    // The empty y axis contains nothing.
    EXPECT_FALSE(r.contains(Point(5, 0)));
    EXPECT_FALSE(r.contains(Point(5, 1)));

    // clear empties both axes and returns *this.
    Range2D& same = r.clear();
    EXPECT_EQ(&same, &r);
    EXPECT_TRUE(r.empty());
}

TEST(Range2D, ContainsBoundsIncluded)
{
    // A point must lie inside both axes, bounds included.
    const Range2D r(Range(0, 10), Range(0, 5));
    struct Case {
        Point p;
        bool in;
    };
    const Case cases[] = {
        {Point(0, 0), true},   {Point(10, 5), true},  {Point(5, 2.5), true},
        {Point(10.01, 1), false}, {Point(1, -0.01), false}, {Point(-1, 6), false},
        // Homogeneous form: (20, 8, 2) is the point (10, 4).
        {Point(Vector3D(20, 8, 2)), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.contains(c.p), c.in) << c.p.repr();
}

TEST(Range2D, Extensions)
{
    Range2D r;
    // Extending by a pair reports a change when either axis moves; the second identical call moves
    // nothing.
    EXPECT_TRUE(r.extend(1.0, 2.0));
    EXPECT_FALSE(r.extend(1.0, 2.0));
    EXPECT_TRUE(r.extend(Vector2D(-1, 3)));
    EXPECT_EQ(r.repr(), "<Range x:[-1 : 1], y:[2 : 3]>");
    // The homogeneous (4, 20, 2) is the point (2, 10), which moves x hi to 2 and y hi to 10.
    EXPECT_TRUE(r.extend(Point(Vector3D(4, 20, 2))));
    EXPECT_EQ(r.repr(), "<Range x:[-1 : 2], y:[2 : 10]>");

    // Only y changes: the x call must not swallow the result.
    EXPECT_TRUE(r.extend(Range2D(Range(0, 1), Range(-5, 0))));
    EXPECT_EQ(r.repr(), "<Range x:[-1 : 2], y:[-5 : 10]>");

    // An empty point list changes nothing and reports false.
    EXPECT_TRUE(r.extend(std::vector<Point>{Point(0, 0), Point(7, 0)}));
    EXPECT_FALSE(r.extend(std::vector<Point>{}));
    EXPECT_EQ(r.repr(), "<Range x:[-1 : 7], y:[-5 : 10]>");

    EXPECT_TRUE(r.extendY(Range(20, 21)));
    // The stored 1 and -1 of an empty range lie inside x already.
    EXPECT_FALSE(r.extendX(Range()));
    EXPECT_EQ(r.repr(), "<Range x:[-1 : 7], y:[-5 : 21]>");
    EXPECT_TRUE(r.extendY(-6.0));
    // Width is 7 minus -1, which is 8; height is 21 minus -6, which is 27.
    EXPECT_EQ(r.width(), 8);
    EXPECT_EQ(r.height(), 27);
}

TEST(Range2D, AxisSettersReturnPreviousAxis)
{
    // Each axis setter returns the axis it replaced, here including an empty one.
    Range2D r(Range(0, 1), Range());
    EXPECT_EQ(r.x(Range(2, 3)), Range(0, 1));
    EXPECT_EQ(r.y(Range(4, 5)), Range());
    EXPECT_EQ(r.x(), Range(2, 3));
    EXPECT_EQ(r.y(), Range(4, 5));

    // x() gives a copy.
    r.x().extend(100);
    EXPECT_EQ(r.x(), Range(2, 3));

    EXPECT_TRUE(r == Range2D(Range(2, 3), Range(4, 5)));
    EXPECT_TRUE(r != Range2D(Range(2, 3), Range(4, 6)));
}

TEST(Range2D, QRectFRoundTripTurnsYOver)
{
    const Range2D r(Range(0, 10), Range(0, 5));
    // The rectangle's top-left takes x lo and y hi, and its height is y lo minus y hi, which is
    // -5.
    const QRectF q = r.qRectF();
    EXPECT_EQ(q.topLeft(), QPointF(0, 5));
    EXPECT_EQ(q.width(), 10);
    EXPECT_EQ(q.height(), -5);

    // Converting back reads y from top to top plus height, so the axis returns reversed as [5 :
    // 0]; QRectF(1, 2, 3, 4) gives x [1 : 4] and y [2 : 6].
    const Range2D back(q);
    EXPECT_EQ(back.x(), Range(0, 10));
    EXPECT_EQ(back.y(), Range(5, 0));

    const Range2D fromRect(QRectF(1, 2, 3, 4));
    EXPECT_EQ(fromRect.repr(), "<Range x:[1 : 4], y:[2 : 6]>");
}

TEST(Range2D, MarginWidensEachAxisByItsOwnWidth)
{
    // The y axis has width 200, so f 0.1 moves each of its ends by 10, giving [90 : 310].
    const Range2D r(Range(0, 10), Range(100, 300));
    EXPECT_EQ(r.Margin(0.1), Range2D(Range(-0.5, 10.5), Range(90, 310)));
    EXPECT_EQ(r.Margin(0), r);
}

// ---- vectors and points ----

TEST(Vector, ArithmeticAndComparison)
{
    // Addition and scaling work element by element, with the scalar on either side; a NaN element
    // makes equal-looking vectors compare unequal.
    const Vector3D a(1, 2, 3), b(10, 20, 30);
    EXPECT_EQ(a + b, Vector3D(11, 22, 33));
    EXPECT_EQ(a * 2.0, Vector3D(2, 4, 6));
    EXPECT_EQ(0.5 * b, Vector3D(5, 10, 15));
    EXPECT_FALSE(Vector3D(1, 2, 3) == Vector3D(1, 2, 4));
    EXPECT_FALSE(Vector3D(NaN, 0, 0) == Vector3D(NaN, 0, 0));

    // operator[] gives write access, so the 6 written into element 1 is what contains then sees; a
    // default Vector2D holds zeros.
    Vector2D v(3, 5);
    v[1] = 6;
    EXPECT_TRUE(v.contains(3));
    EXPECT_TRUE(v.contains(6));
    EXPECT_FALSE(v.contains(6.5));
    EXPECT_EQ(Vector2D()[0], 0);
}

TEST(Point, HomogeneousCoordinates)
{
    // x is 6/2 = 3 and y is 8/2 = 4, while uw keeps the stored 2; repr prints the Cartesian form.
    const Point p(Vector3D(6, 8, 2));
    EXPECT_EQ(p.x(), 3);
    EXPECT_EQ(p.y(), 4);
    EXPECT_EQ(p.uw(), 2);
    EXPECT_EQ(p.repr(), "(3, 4)");

    // The two-coordinate constructor stores uw 1, so ux and uy equal x and y.
    const Point q(1.5, -2);
    EXPECT_EQ(q.ux(), 1.5);
    EXPECT_EQ(q.uy(), -2);
    EXPECT_EQ(q.uw(), 1);

    EXPECT_EQ(Point(QPoint(3, 4)), Point(3, 4));
    EXPECT_EQ(Point(QPointF(0.5, 2)).repr(), "(0.5, 2)");

    // A default point has uw 0: its Cartesian form is not a number.
    const Point origin;
    EXPECT_EQ(origin.uw(), 0);
    EXPECT_TRUE(std::isnan(origin.x()));
}

TEST(Geometry, TextForms)
{
    struct Case {
        std::string got, want;
    };
    // Each type has its own brackets; numbers use six significant digits, as a default stream does
    // (0.333333, 1.23457e+06), and an invalid matrix prints " (INVALID) " before its rows.
    const Case cases[] = {
        {Vector2D(1, 2).repr(), "<1, 2>"},
        {Vector2D(1.0 / 3, 1234567).repr(), "<0.333333, 1.23457e+06>"},
        {Vector3D(1, 2, 1).repr(), "[1, 2, 1]"},
        {Point(0.5, 2).repr(), "(0.5, 2)"},
        {Matrix3D::One().repr(), "[ [1, 0, 0], [0, 1, 0], [0, 0, 1] ]"},
        {Matrix3D::Invalid().repr(), "[  (INVALID) [0, 0, 0], [0, 0, 0], [0, 0, 0] ]"},
        {Range(0, 10).repr(), "[0 : 10]"},
        {Range(-0.25, 1e7).repr(), "[-0.25 : 1e+07]"},
        {Range().repr(), "[ ]"},
        {Range2D(Range(0, 10), Range()).repr(), "<Range x:[0 : 10], y:[ ]>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Geometry, StreamOutputUsesTheVirtualForm)
{
    // A Point streamed through a Vector3D reference prints as "(3, 4)", so the stream operator
    // dispatches to the dynamic type's text form.
    std::ostringstream os;
    const Point p(3, 4);
    const Vector3D& v = p;
    os << v << " " << Vector2D(1, 2) << " " << Matrix3D::Translate(1, 2) << " " << Range(0, 1) << " "
       << Range2D();
    EXPECT_EQ(os.str(), "(3, 4) <1, 2> [ [1, 0, 1], [0, 1, 2], [0, 0, 1] ] [0 : 1] <Range x:[ ], y:[ ]>");
}

// ---- Matrix3D ----

TEST(Matrix3D, FactoriesAndFlags)
{
    // A default matrix is zero but valid; Invalid() is zero and flagged, and isZero ignores the
    // flag.
    EXPECT_TRUE(Matrix3D().isZero());
    EXPECT_TRUE(Matrix3D().isValid());
    EXPECT_TRUE(Matrix3D::Invalid().isInvalid());
    EXPECT_TRUE(Matrix3D::Invalid().isZero());
    // Equality ignores the flag.
    EXPECT_TRUE(Matrix3D::Invalid() == Matrix3D::Zero());
    EXPECT_FALSE(Matrix3D::One().isZero());

    // Scale puts its factors on the diagonal; Translate puts the move in the last column.
    const double scale[3][3] = {{2, 0, 0}, {0, 3, 0}, {0, 0, 1}};
    expectMatrix(Matrix3D::Scale(2, 3), scale, 0);
    const double translate[3][3] = {{1, 0, 4}, {0, 1, 5}, {0, 0, 1}};
    expectMatrix(Matrix3D::Translate(4, 5), translate, 0);

    // Copy construction and assignment both keep the invalid flag.
    Matrix3D m = Matrix3D::One();
    m.invalidate();
    const Matrix3D copy(m);
    Matrix3D assigned;
    assigned = m;
    EXPECT_TRUE(copy.isInvalid());
    EXPECT_TRUE(assigned.isInvalid());
}

TEST(Matrix3D, ProductsDropTheInvalidFlag)
{
    // Every product comes out valid, whatever the operands' flags.
    const Matrix3D p = Matrix3D::Invalid() * Matrix3D::One();
    EXPECT_TRUE(p.isValid());
    EXPECT_TRUE(p.isZero());

    Matrix3D m = Matrix3D::One();
    m.invalidate();
    m *= Matrix3D::Scale(2, 2);
    EXPECT_TRUE(m.isValid());
    EXPECT_EQ(m, Matrix3D::Scale(2, 2));

    // Translate * Scale scales first; Scale * Translate scales the move too.
    EXPECT_EQ(mapped(Matrix3D::Translate(5, 6) * Matrix3D::Scale(2, 3), Point(1, 1)), Point(7, 9));
    // Translate first gives (6, 7), then scaling by (2, 3) gives (12, 21).
    EXPECT_EQ(mapped(Matrix3D::Scale(2, 3) * Matrix3D::Translate(5, 6), Point(1, 1)), Point(12, 21));
    // A vector with w 0 is a direction: translation leaves it as it was.
    EXPECT_EQ(Matrix3D::Translate(5, 6) * Vector3D(1, 2, 0), Vector3D(1, 2, 0));
}

TEST(Matrix3D, MapArea)
{
    struct Case {
        Range2D src, dst;
        bool invertY;
        Point in, out;
    };
    // With invertY, source y lo lands on destination y hi: (5, 25) maps to x 5·20 = 100 and y 50 −
    // 25·0.5 = 37.5.
    const Range2D src(Range(0, 10), Range(0, 100));
    const Range2D dst(Range(0, 200), Range(0, 50));
    const Case cases[] = {
        {src, dst, true, Point(0, 0), Point(0, 50)},
        {src, dst, true, Point(10, 100), Point(200, 0)},
        {src, dst, true, Point(5, 25), Point(100, 37.5)},
        {src, dst, false, Point(0, 0), Point(0, 0)},
        {src, dst, false, Point(10, 100), Point(200, 50)},
        // sx 100, dx -100, sy -5, dy 100.
        {Range2D(Range(2, 4), Range(10, 20)), Range2D(Range(100, 300), Range(0, 50)), true, Point(3, 15),
         Point(200, 25)},
    };
    for (const Case& c : cases) {
        const Matrix3D m = Matrix3D::MapArea(c.src, c.dst, c.invertY);
        ASSERT_TRUE(m.isValid());
        const Point q = mapped(m, c.in);
        EXPECT_DOUBLE_EQ(q.x(), c.out.x()) << c.in.repr() << " invertY " << c.invertY;
        EXPECT_DOUBLE_EQ(q.y(), c.out.y()) << c.in.repr() << " invertY " << c.invertY;
        // Each mapped point keeps uw 1, since every map here is affine.
        EXPECT_EQ(q.uw(), 1);
    }
    // sx = 200/2 = 100 and dx = 100 − 2·100 = −100; sy = −50/10 = −5 and dy = 50 + 10·5 = 100, so
    // (3, 15) maps to (200, 25).
    const double expected[3][3] = {{100, 0, -100}, {0, -5, 100}, {0, 0, 1}};
    expectMatrix(Matrix3D::MapArea(Range2D(Range(2, 4), Range(10, 20)), Range2D(Range(100, 300), Range(0, 50)),
                                   true),
                 expected, 1e-12);
}

TEST(Matrix3D, MapAreaFromFlatSourceIsInvalid)
{
    const Range2D dst(Range(0, 200), Range(0, 50));
    // A source axis of zero width has no finite scale, and either axis alone makes the result
    // invalid.
    for (const Range2D& src : {Range2D(Range(3, 3), Range(0, 1)), Range2D(Range(0, 1), Range(7, 7))}) {
        const Matrix3D m = Matrix3D::MapArea(src, dst, true);
        EXPECT_TRUE(m.isInvalid()) << src.repr();
        EXPECT_NE(m.repr().find(" (INVALID) "), std::string::npos);
    }
}

TEST(Matrix3D, DeterminantAndInverse)
{
    // Assigning a Vector3D through m[i] sets row i. Expanding along row 0 gives 2·(−8.5) − 1·(−4)
    // + 3·1 = −10.
    Matrix3D m;
    m[0] = Vector3D(2, 1, 3);
    m[1] = Vector3D(0, -1, 4);
    m[2] = Vector3D(1, 2, 0.5);
    EXPECT_NEAR(m.determinant(), -10.000000000000002, 1e-12);

    const Matrix3D inv = m.inverse();
    ASSERT_TRUE(inv.isValid());
    // numpy.linalg.inv of the same matrix.
    const double expected[3][3] = {{0.85, -0.5499999999999999, -0.7},
                                   {-0.39999999999999997, 0.19999999999999998, 0.7999999999999999},
                                   {-0.09999999999999999, 0.3, 0.19999999999999998}};
    expectMatrix(inv, expected, 1e-12);
    const double one[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Multiplying by the inverse gives back the identity within rounding.
    expectMatrix(m * inv, one, 1e-12);

    EXPECT_EQ(Matrix3D::One().inverse(), Matrix3D::One());
    EXPECT_TRUE(Matrix3D::One().inverse().isValid());
}

// Fault built soundly: a fixed determinant threshold refused the inverse of ordinary world-to-scene maps (a day in
// seconds on 400 pixels has det 6.9e-5). Singularity is judged against the size of the determinant's own terms.
TEST(Matrix3D, InverseThresholdIsRelativeToTheScale)
{
    Matrix3D proportional;
    proportional[0] = Vector3D(1, 2, 3);
    proportional[1] = Vector3D(2, 4, 6);
    proportional[2] = Vector3D(0, 0, 1);
    // Singular, though rounding leaves det 6.7e-16.
    Matrix3D rounded;
    rounded[0] = Vector3D(1, 2, 3);
    rounded[1] = Vector3D(4, 5, 6);
    rounded[2] = Vector3D(7, 8, 9);
    Matrix3D zeroRow = Matrix3D::One();
    zeroRow[1] = Vector3D(0, 0, 0);
    Matrix3D withNaN = Matrix3D::One();
    withNaN[0][1] = std::numeric_limits<double>::quiet_NaN();
    Matrix3D withInf = Matrix3D::One();
    withInf[2][0] = std::numeric_limits<double>::infinity();

    struct Case {
        const char* what;
        Matrix3D m;
        bool valid;
    };
    const Case cases[] = {
        {"det 0.00005", Matrix3D::Scale(0.00005, 1), true},
        {"det -0.00005", Matrix3D::Scale(-0.00005, 1), true},
        {"det 0.0001", Matrix3D::Scale(0.0001, 1), true},
        {"small and well conditioned", Matrix3D::Scale(0.01, 0.005), true},
        {"det below the smallest double", Matrix3D::Scale(1e-200, 1e-200), true},
        {"det beyond the largest double", Matrix3D::Scale(1e200, 1e200), true},
        {"inverse beyond the largest double", Matrix3D::Scale(1e-310, 1), false},
        {"zero", Matrix3D::Zero(), false},
        {"invalid", Matrix3D::Invalid(), false},
        {"proportional rows", proportional, false},
        {"singular up to rounding", rounded, false},
        {"zero row", zeroRow, false},
        {"NaN element", withNaN, false},
        {"infinite element", withInf, false},
    };
    // A refused inverse is the zero matrix flagged invalid; an accepted one must map (3, −7)
    // through the matrix and back to x 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Matrix3D inv = c.m.inverse();
        EXPECT_EQ(inv.isValid(), c.valid) << c.m.repr();
        if (!c.valid)
            EXPECT_TRUE(inv.isZero());
        else
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(Point(inv * Point(c.m * Point(3, -7))).x(), 3, 1e-12);
    }

    const double expected[3][3] = {{20000, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    expectMatrix(Matrix3D::Scale(0.00005, 1).inverse(), expected, 1e-9);
    const double huge[3][3] = {{1e200, 0, 0}, {0, 1e200, 0}, {0, 0, 1}};
    // The tolerance 1e188 is a relative error of 1e-12 on elements of 1e200.
    expectMatrix(Matrix3D::Scale(1e-200, 1e-200).inverse(), huge, 1e188);

    // The operand's own flag is not consulted.
    Matrix3D flagged = Matrix3D::Scale(2, 4);
    flagged.invalidate();
    const Matrix3D inv = flagged.inverse();
    EXPECT_TRUE(inv.isValid());
    const double half[3][3] = {{0.5, 0, 0}, {0, 0.25, 0}, {0, 0, 1}};
    expectMatrix(inv, half, 0);
}

// World-to-scene maps of ordinary data invert, and map the surface's pixels back onto the data.
TEST(Matrix3D, WorldToSceneMapsOfOrdinaryDataInvert)
{
    struct Case {
        const char* what;
        Range2D world;
    };
    // Large offsets beside small widths, and extreme magnitudes, all give maps that must invert.
    const Case cases[] = {
        {"a day in seconds", Range2D(Range(0, 86400), Range(0, 20000))},
        {"second time stamps", Range2D(Range(1.7e9, 1.7e9 + 3600), Range(-1, 1))},
        {"nanosecond time stamps", Range2D(Range(1.7e18, 1.7e18 + 2048), Range(0, 1e-6))},
        {"tiny values", Range2D(Range(1e-12, 2e-12), Range(-3e-9, 3e-9))},
        {"huge values", Range2D(Range(-1e250, 1e250), Range(0, 1e300))},
    };
    const Range2D window(Range(0, 400), Range(0, 300));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Matrix3D m = Matrix3D::MapArea(c.world, window, true);
        ASSERT_TRUE(m.isValid());
        const Matrix3D inv = m.inverse();
        ASSERT_TRUE(inv.isValid()) << m.repr();
        // With invertY, scene (0, 0) maps back to world x lo and y hi, and scene (400, 300) to x
        // hi and y lo.
        const Point topLeft(inv * Point(0, 0));
        const Point bottomRight(inv * Point(400, 300));
        // Within a billionth of the extent, or a few units in the last place of the values.
        const auto near = [](double actual, double expected, double extent) {
            EXPECT_NEAR(actual, expected, 1e-9 * std::fabs(extent) + 1e-15 * std::fabs(expected));
        };
        near(topLeft.x(), c.world.x().lo(), c.world.width());
        near(topLeft.y(), c.world.y().hi(), c.world.height());
        near(bottomRight.x(), c.world.x().hi(), c.world.width());
        near(bottomRight.y(), c.world.y().lo(), c.world.height());
    }
}

// A source so narrow or so wide that its scale is not a finite number, or is 0, maps nothing.
TEST(Matrix3D, MapAreaWithoutAFiniteScaleIsInvalid)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Range2D dst(Range(0, 400), Range(0, 300));
    // 400/5e-324 overflows to infinity; an infinite width gives scale 0; NaN bounds give NaN; and
    // 1e308 − (−1e308) overflows, so that scale is 0 too.
    const Range2D sources[] = {
        Range2D(Range(0, 5e-324), Range(0, 1)),
        Range2D(Range(0, 1), Range(1, 1 + 4.9e-324 * 2)),
        Range2D(Range(0, inf), Range(0, 1)),
        Range2D(Range(0, 1), Range(NaN, NaN)),
        Range2D(Range(-1e308, 1e308), Range(0, 1)),
    };
    for (const Range2D& src : sources)
        EXPECT_TRUE(Matrix3D::MapArea(src, dst, true).isInvalid()) << src.repr();
}

// ---- Qt meta-types ----

TEST(GeometryMetaTypes, FullAndShortNames)
{
    // Registration is called twice, and the checks below pass after the repeat.
    registerVectorTypesInQt();
    registerVectorTypesInQt();
    struct Case {
        int id;
        const char* full;
        const char* shortName;
    };
    const Case cases[] = {
        {qMetaTypeId<Vector2D>(), "KRV::Widgets::Plot::Vector2D", "Vector2D"},
        {qMetaTypeId<Point>(), "KRV::Widgets::Plot::Point", "Point"},
        {qMetaTypeId<Range>(), "KRV::Widgets::Plot::Range", "Range"},
        {qMetaTypeId<Range2D>(), "KRV::Widgets::Plot::Range2D", "Range2D"},
    };
    for (const Case& c : cases) {
        // Each type resolves to the same id by its namespaced name and by its bare name.
        EXPECT_STREQ(QMetaType::typeName(c.id), c.full);
        EXPECT_EQ(QMetaType::type(c.full), c.id) << c.full;
        EXPECT_EQ(QMetaType::type(c.shortName), c.id) << c.shortName;
    }
    // Matrix3D is not registered by that name, so the lookup yields 0.
    EXPECT_EQ(QMetaType::type("KRV::Widgets::Plot::Matrix3D"), 0);
}

TEST(GeometryMetaTypes, TravelInVariants)
{
    const Range2D r(Range(0, 10), Range());
    // A Range2D with an empty axis survives a QVariant round trip unchanged, flag included.
    const QVariant v = QVariant::fromValue(r);
    ASSERT_TRUE(v.canConvert<Range2D>());
    EXPECT_EQ(v.value<Range2D>(), r);
    EXPECT_EQ(QVariant::fromValue(Point(3, 4)).value<Point>(), Point(3, 4));

    // A copy made by the meta-type system keeps the virtual form.
    registerVectorTypesInQt();
    const Range x = r.x();
    // QMetaType::create with a source pointer copies that object, and the copy's repr shows that
    // it is a real Range; destroy releases it through the same id.
    void* copy = QMetaType::create(QMetaType::type("Range"), &x);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<Range*>(copy)->repr(), "[0 : 10]");
    QMetaType::destroy(QMetaType::type("Range"), copy);
}
