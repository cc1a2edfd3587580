namespace std
{
  template<typename _Tp>
    void
    vector<_Tp>::reserve(size_type __n)
    {
    }
}
