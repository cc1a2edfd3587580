module Warehouse::Reports
  class Base
    def self.call(*args) = new(*args).call

    def initialize(store)
      @store = store
    end

    def call
      raise NotImplementedError
    end
  end

  class StockReport < Base
    def call
      rows.map { |row| format_row(row) }.join("\n")
    end

    private

    def rows
      @store.each.select(&:in_stock?)
    end

    def format_row(item)
      format("%-10s %5d", item.sku, item.quantity)
    end
  end

  class Warehouse::Reports::EmptyReport < Base
    def call = ""
  end

  def self.available
    constants.grep(/Report\z/)
  end
end

class Warehouse::Store
  def report(kind = :stock)
    Warehouse::Reports.const_get("#{kind.capitalize}Report").call(self)
  end
end

def Warehouse.configure
  yield config if block_given?
end

module Warehouse
  class << self
    def config
      @config ||= {}
    end
  end
end
