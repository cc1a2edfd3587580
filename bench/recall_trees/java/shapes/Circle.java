package shapes;

public record Circle(double radius) implements Shape, Comparable<Circle> {
    public static final Circle UNIT = new Circle(1);

    public Circle {
        if (radius < 0) throw new IllegalArgumentException("radius < 0");
    }

    public Circle(int diameter, boolean half) {
        this(diameter / 2.0);
    }

    @Override
    public double area() { return Math.PI * radius * radius; }

    @Override
    public int compareTo(Circle other) {
        return Double.compare(radius, other.radius);
    }

    public static <T extends Shape> T largest(java.util.List<T> shapes) {
        T best = null;
        for (T s : shapes) if (best == null || s.area() > best.area()) best = s;
        return best;
    }
}
