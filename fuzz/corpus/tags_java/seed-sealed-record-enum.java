package shapes;

import java.util.List;
import java.util.function.Function;

/** A closed family of shapes. */
public sealed interface Shape permits Circle, Square, Shape.Polygon {
    double area();

    default String describe() {
        return getClass().getSimpleName() + " of area " + area();
    }

    static Shape unit() { return new Square(1.0); }

    record Polygon(List<Point> points) implements Shape {
        public Polygon {
            points = List.copyOf(points);
        }

        @Override
        public double area() {
            double sum = 0;
            for (int i = 0; i < points.size(); i++) {
                Point a = points.get(i), b = points.get((i + 1) % points.size());
                sum += a.x() * b.y() - b.x() * a.y();
            }
            return Math.abs(sum) / 2;
        }
    }

    enum Kind {
        ROUND("r") {
            @Override String symbol() { return "o"; }
        },
        ANGULAR("a");

        private final String code;

        Kind(String code) { this.code = code; }

        String symbol() { return code; }

        public static Kind of(Shape s) {
            return switch (s) {
                case Circle c -> ROUND;
                default -> ANGULAR;
            };
        }
    }
}
