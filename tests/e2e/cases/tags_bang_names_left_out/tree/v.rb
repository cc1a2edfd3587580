class Vec
  def !
    false
  end
  def !=(o)
    true
  end
  def !~ o
  end
  def ok
  end
end
