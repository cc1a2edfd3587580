<?php
/*
 * function commentedOut() {}
 * class CommentedClass {}
 */

namespace {
    function global_helper(string $s): string
    {
        return trim($s);
    }
}

namespace App\Billing\Support {
    function money_format_cents(int $cents): string { return number_format($cents / 100, 2); }

    const ROUNDING = 2;

    class Formatter { public function __invoke($x) { return money_format_cents($x); } }

    $anonymous = new class {
        public function hidden() {}
    };

    $closure = function ($x) use (&$anonymous) { return $x; };

    # function hashCommented() {}
    echo "class NotInString { function notAFunction() {} }";
}
?>
<div>
  function not_php() {}
  <?php if (true): ?>
    <p>class NotAClass</p>
  <?php endif; ?>
</div>
<?php
function after_html() {}
