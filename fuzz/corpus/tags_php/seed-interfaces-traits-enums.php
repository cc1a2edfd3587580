<?php
namespace App\Billing\Contracts;

interface Payable
{
    public function total(): int;
}

interface Refundable extends Payable
{
    public function refund(int $cents): void;
}

trait HasCurrency
{
    private string $currency = 'EUR';

    public function currency(): string
    {
        return $this->currency;
    }

    abstract protected function rate(): float;
}

enum Status: string
{
    case Draft = 'draft';
    case Paid = 'paid';

    public function label(): string
    {
        return ucfirst($this->value);
    }

    public static function fromLabel(string $label): self
    {
        return self::from(strtolower($label));
    }
}

abstract class Gateway
{
    abstract public function charge(Payable $p): bool;

    final public function name(): string
    {
        return static::class;
    }
}

readonly class Money
{
    public function __construct(public int $cents, public string $currency)
    {
    }
}
