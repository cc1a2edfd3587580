<?php

declare(strict_types=1);

namespace App\Billing;

use App\Billing\Contracts\Payable;
use DateTimeImmutable;

#[\Attribute(\Attribute::TARGET_CLASS)]
final class Invoice implements Payable, \JsonSerializable
{
    private array $lines = [];

    public function __construct(
        public readonly string $number,
        private readonly DateTimeImmutable $issued = new DateTimeImmutable(),
    ) {
    }

    public function addLine(string $label, int $cents): static
    {
        $this->lines[] = ['label' => $label, 'cents' => $cents];
        return $this;
    }

    public function total(): int
    {
        return array_sum(array_map(fn (array $l): int => $l['cents'], $this->lines));
    }

    public function &linesByReference(): array
    {
        return $this->lines;
    }

    public static function fromArray(array $data): self
    {
        $invoice = new self($data['number']);
        foreach ($data['lines'] ?? [] as $line) {
            $invoice->addLine($line['label'], $line['cents']);
        }
        return $invoice;
    }

    public function jsonSerialize(): mixed
    {
        return ['number' => $this->number, 'total' => $this->total()];
    }

    protected function describe(): string
    {
        $template = <<<TXT
            Invoice {$this->number}
            function notAFunction() {}
            TXT;
        return $template . ' // function alsoNot()';
    }
}
